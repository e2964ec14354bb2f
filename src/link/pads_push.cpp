/*
 * Checks the port and the link state first, so no body is built when it could not be sent.
 */
#include "link/pads_push.h"

#include "engine/engine_state.h"
#include "engine/pads_payload.h"
#include "json/write.h"
#include "link/latest_poster.h"

namespace tavrik {

void push_pads_to_tc_now(EngineState& engine) {
  const std::uint16_t http = engine.link.with([](const LinkStatus& s) { return s.http; });
  if (http == 0) return;
  if (!engine.link.with([](const LinkStatus& s) { return s.linked; })) return;
  // One poster for all calls, since its tickets order the bodies.
  static LatestPoster* poster = new LatestPoster("/pads");
  poster->push(http, [&] { return json::to_text(build_pad_presses(engine)); });
}

}  // namespace tavrik
