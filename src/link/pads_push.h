#pragma once
// The pads push to Tollix: POST "/pads" with the pads body, through one
// worker that always ends with the newest body.
namespace tavrik {

class EngineState;

// Sends the pads body of `engine` to Tollix in the background, when Tollix has
// announced its HTTP port and the link is up.
void push_pads_to_tc_now(EngineState& engine);

}  // namespace tavrik
