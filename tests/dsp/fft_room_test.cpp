// A transform made while the address space is nearly used up fails as out of
// memory: FFTW itself would end the process when its planner found no room.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "dsp/fft.h"

namespace {

// This process's mapped size in bytes.
std::size_t mapped_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0;
  in >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// In a child held to its present address space and `room_bytes` more: 0 when
// a transform of `points` is refused with std::bad_alloc, 1 when it is made.
int child_status(std::size_t points, std::size_t room_bytes) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit lim{mapped_bytes() + room_bytes, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(3);
    try {
      tavrik::dsp::RealFft fft(points);
      fft.forward();
      ::_exit(1);
    } catch (const std::bad_alloc&) {
      ::_exit(0);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Room for the transform's own buffers (two of 16 MiB) and a little more,
// which is not all that FFTW's planner takes beside them, fails the
// transform; ample room makes it.
TEST(RealFftRoom, ATransformWithoutRoomFailsAsOutOfMemory) {
  constexpr std::size_t kPoints = std::size_t{1} << 22;
  const struct {
    std::size_t room_mib;
    int exit_code;  // 0 refused, 1 made
  } cases[] = {{34, 0}, {40, 0}, {48, 0}, {1024, 1}};
  for (const auto& c : cases) {
    const int status = child_status(kPoints, c.room_mib << 20);
    ASSERT_TRUE(WIFEXITED(status)) << c.room_mib << " MiB: ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.room_mib << " MiB";
  }
}

}  // namespace
