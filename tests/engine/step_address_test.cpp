/*
 * Checks by a table which OSC addresses is_step_address takes as trigger-only steps, such as
 * connecting a clip or moving forwards, and which it refuses.
 */
#include <gtest/gtest.h>

#include "resparam/step_address.h"

namespace tavrik {

// Letter case does not matter, but the whole path must match: a clip needs its index before
// connect, a layer alone cannot be connected, and a further piece after connect turns the answer
// to false.
TEST(StepAddress, TriggerOnlyActions) {
  struct Case {
    const char* address;
    bool step;
  } cases[] = {
      {"/composition/layers/1/clips/2/connect", true},
      {"/Composition/Layers/3/Clips/4/Connect", true},
      {"/composition/groups/1/columns/2/connect", true},
      {"/composition/columns/5/connect", true},
      {"/composition/selectedclip/connect", true},
      {"/composition/selectedcolumn/connect", true},
      {"/composition/layers/1/forwards", true},
      {"/composition/columns/BACKWARDS", true},
      {"/composition/connectnextclip", true},
      {"/composition/layers/2/connectprevcolumn", true},
      // Empty pieces do not count: doubled and trailing slashes change nothing.
      {"/composition/layers/1/clips/2/connect/", true},
      {"composition//columns/3//connect", true},
      {"/composition/columns/3/connect/extra", false},
      {"/composition/layers/2/clips/7/select", false},
      {"/composition/layers/1/connect", false},
      {"/composition/layers/1/clips/connect", false},
      {"/composition/tempocontroller/resync", false},
      {"/composition/layers/1/video/opacity", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_step_address(c.address), c.step) << c.address;
}

}  // namespace tavrik
