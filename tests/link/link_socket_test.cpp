/*
 * Checks the exact bytes that leave through the shared link socket slot. The fixture points the
 * link port at a fake Tollix and puts a loopback socket in the slot; the senders take no socket
 * from the test, so what the fake receives shows which one they used. Both the slot and the
 * environment variable outlast a test, hence the teardown.
 */
#include "link/link_socket.h"

#include <gtest/gtest.h>

#include "fire/fire_side.h"
#include "link/link_support.h"

namespace tavrik::test {
namespace {

class LinkSocketSlot : public ::testing::Test {
 protected:
  void SetUp() override {
    point_link_at(tollix.link_port());
    socket = UdpSocket::bind_ipv4("127.0.0.1", 0).value();
    ASSERT_TRUE(socket);
    link_socket_slot().set(socket);
  }
  void TearDown() override {
    link_socket_slot().set(nullptr);
    unsetenv("TAVRIK_TC_PORT");
  }
  FakeTollix tollix;
  std::shared_ptr<UdpSocket> socket;
};

TEST_F(LinkSocketSlot, PressReportsGoOutByteForByteFromTheLinkSocket) {
  send_press_report(FireSideItem{PressReportItem{"n:1:60", 3600.0, 3600, true, 127}}, nullptr);
  send_press_report(FireSideItem{PressReportItem{"n:1:60", 3615.0, 3615, false, 0}}, nullptr);
  ASSERT_TRUE(tollix.wait_arrivals("press", 2, 30s));
  const auto got = tollix.arrivals("press");
  // The key "n:1:60" is split into channel 1 and note 60. Members come in alphabetical order, and
  // pos keeps its ".0" while frame is a plain integer.
  EXPECT_EQ(got[0].bytes, R"({"ch":1,"frame":3600,"k":"on","n":60,"pos":3600.0,"t":"press","v":127})");
  EXPECT_EQ(got[1].bytes, R"({"ch":1,"frame":3615,"k":"off","n":60,"pos":3615.0,"t":"press","v":0})");
  EXPECT_EQ(got[0].from_port, socket->local_port());
}

TEST_F(LinkSocketSlot, TheByeIsElevenBytesAndNeedsASocket) {
  send_link_bye();
  ASSERT_TRUE(tollix.wait_arrivals("bye", 1, 30s));
  EXPECT_EQ(tollix.arrivals("bye")[0].bytes, R"({"t":"bye"})");

  link_socket_slot().set(nullptr);
  // With the slot empty the send reports failure, and the bye that follows is silently dropped.
  EXPECT_FALSE(send_link_datagram(R"({"t":"bye"})"));
  send_link_bye();
  // A stray bye would arrive within this pause and raise the count above one.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(tollix.arrivals("bye").size(), 1u);
}

}  // namespace
}  // namespace tavrik::test
