// The check's shared context, OSC taps, and the snapshots that put the
// composition's connected clips and selections back as they were.
#include <algorithm>
#include <thread>

#include "diag/rescheck_parts.h"
#include "engine/engine_state.h"
#include "engine/target_messages.h"
#include "fire/output.h"

namespace tavrik::diag {

namespace {

constexpr int kTapGapMs = 40;
constexpr int kClipsSettleMs = 150;
constexpr int kSelectionSettleMs = 80;
// The wait between a deck's select and the messages that follow it in restore_composition.
constexpr int kDeckSettleMs = 600;

// Guards the object that saved_selection returns; hold it for as long as that reference is used.
std::mutex g_selection_mutex;
SelectionStates& saved_selection() {
  // Created at first use and never freed, so no destructor at exit takes it away from a thread
  // that is still running.
  static auto* s = new SelectionStates;
  return *s;
}

// A failed fetch becomes an empty index, where every lookup misses. Callers can therefore
// dereference the result without a check, but cannot tell a failure from a composition without
// parameters.
rescheck::SharedParamNodes fresh_index(const CheckContext& ctx) {
  json::Result<rescheck::SharedParamNodes> got = composition_url(ctx.http);
  return got ? *got : std::make_shared<const rescheck::ParamNodes>();
}

// Layer 2, clip 5 and "connect" give "/composition/layers/2/clips/5/connect".
std::string clip_address(std::uint64_t layer, std::uint64_t clip, std::string_view what) {
  return "/composition/layers/" + std::to_string(layer) + "/clips/" + std::to_string(clip) + "/" + std::string(what);
}

// Goes from address to id through the model, then from id to node through the index. `desc`
// decides how the node's value is read, not the model's own entry. A negative id is refused, since
// the cast to unsigned would turn it into a huge one.
std::optional<double> indexed_value(const rescheck::ParamNodes& index, const CompositionModel& model,
                                    std::string_view address, const ParamInfo& desc) {
  const std::optional<ParamInfo> p = model.params.find(address);
  if (!p || !p->id || *p->id < 0) return std::nullopt;
  auto node = index.find(static_cast<std::uint64_t>(*p->id));
  if (node == index.end()) return std::nullopt;
  return rescheck::param_value_number(node->second, desc);
}

}  // namespace

// Defined here rather than in the header, which only declares EngineState: destroying the
// unique_ptr needs the complete type.
CheckContext::CheckContext() = default;
CheckContext::~CheckContext() = default;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void send_check_osc(const std::string& host, std::uint16_t port, const std::string& address, OscArg arg) {
  (void)send_osc(OscMessage{host, address, {std::move(arg)}, port});  // fire and forget
}

void tap_control(const CheckContext& ctx, const std::string& address) {
  send_check_osc(ctx.host, ctx.osc_port, address, OscArg{"int", json::Value(1)});
  sleep_ms(kTapGapMs);
  send_check_osc(ctx.host, ctx.osc_port, address, OscArg{"int", json::Value(0)});
}

ConnectedClips connected_clips(const CheckContext& ctx) {
  // One index serves all layers, so the whole map describes a single fetch.
  const rescheck::SharedParamNodes index = fresh_index(ctx);
  const ParamInfo state = rescheck::state_template();
  ConnectedClips out;
  for (const CompositionLayer& layer : ctx.model.layers) {
    std::optional<std::uint64_t> connected;
    for (const CompositionClip& c : layer.clips) {
      if (c.empty) continue;
      auto v = indexed_value(*index, ctx.model, clip_address(layer.index, c.index, "connected"), state);
      // No break: if several clips of a layer read as connected, the last one in the model's order
      // is kept. The threshold of 3 matches the one in sample_value.
      if (v && *v >= 3) connected = c.index;
    }
    // Written for a layer without a connected clip too, so restore_connected_clips knows to clear
    // it.
    out[layer.index] = connected;
  }
  return out;
}

// Compares the saved clips with a fresh reading and taps just the layers that differ. With layer 1
// saved as clip 3 and layer 2 as nothing, and now 3 and 5, layer 1 is left alone and layer 2 gets
// its "/clear".
void restore_connected_clips(const CheckContext& ctx, const ConnectedClips& saved, std::optional<std::uint64_t> layer) {
  const ConnectedClips now = connected_clips(ctx);
  for (const auto& [l, clip] : saved) {
    if (layer && l != *layer) continue;
    auto it = now.find(l);
    if (it != now.end() && it->second == clip) continue;
    if (clip)
      tap_control(ctx, clip_address(l, *clip, "connect"));
    else
      tap_control(ctx, "/composition/layers/" + std::to_string(l) + "/clear");
  }
  sleep_ms(kClipsSettleMs);
}

SelectionStates selection_states(const CheckContext& ctx) {
  const rescheck::SharedParamNodes index = fresh_index(ctx);
  const ParamInfo flag = rescheck::bool_template();
  SelectionStates out;
  for (const auto& [address, p] : ctx.model.params) {
    // Decks are handled apart: take_snapshot records the selected one and restore_composition taps
    // it before the selections are put back.
    if (address.starts_with("/composition/decks/")) continue;
    if (address.ends_with("/selected")) {
      if (p.ptype != ParamKind::Bool || p.weak) continue;
      if (auto v = indexed_value(*index, ctx.model, address, flag)) out.emplace_back(address, *v >= 0.5);
    } else if (address.ends_with("/select")) {
      // An empty clip slot has a select but no "selected" of its own in the
      // model: its state is the one the select watches.
      const std::string selected = std::string(address) + "ed";
      // An address whose "/selected" is in the model belongs to the branch above; skipping it here
      // keeps it from being listed twice.
      if (ctx.model.params.contains(selected) || !p.watch || *p.watch < 0) continue;
      auto node = index->find(static_cast<std::uint64_t>(*p.watch));
      if (node == index->end()) continue;
      if (auto v = rescheck::param_value_number(node->second, flag)) out.emplace_back(selected, *v >= 0.5);
    }
  }
  // The model's order is replaced by address order, which is also the order in which
  // restore_selection works through the list.
  std::sort(out.begin(), out.end());
  return out;
}

void save_selection(SelectionStates s) {
  std::lock_guard lock(g_selection_mutex);
  saved_selection() = std::move(s);
}

void restore_selection(const CheckContext& ctx) {
  SelectionStates saved;
  {
    // Copied out under the lock, which is released before the HTTP read, the taps and the sleeps
    // below.
    std::lock_guard lock(g_selection_mutex);
    saved = saved_selection();
  }
  if (saved.empty()) return;
  std::map<std::string, bool> now;
  for (auto& [address, on] : selection_states(ctx)) now[address] = on;
  for (const auto& [address, on] : saved) {
    auto it = now.find(address);
    // An address missing from the fresh reading is sent as well, since its present state is
    // unknown.
    if (it != now.end() && it->second == on) continue;
    if (on) {
      // Cuts "/selected" off the end, so saved addresses must end that way, as those from
      // selection_states do. For ".../clips/5/selected" the tap goes to ".../clips/5/select", and
      // the flag itself follows.
      const std::string select = address.substr(0, address.size() - std::string_view("/selected").size()) + "/select";
      if (ctx.model.params.contains(select)) tap_control(ctx, select);
    }
    send_check_osc(ctx.host, ctx.osc_port, address, OscArg{"int", json::Value(on ? 1 : 0)});
  }
  sleep_ms(kSelectionSettleMs);
}

Snapshot take_snapshot(CheckContext& ctx) {
  Snapshot s;
  s.clips = connected_clips(ctx);
  json::Result<rescheck::SharedParamNodes> got = composition_url(ctx.http);
  const rescheck::ParamNodes empty;
  // Refers into `got` or to `empty`; both must outlive the lookups below. After a failed fetch the
  // deck and the tempo stay unset, and restore_composition leaves them alone.
  const rescheck::ParamNodes& index = got ? **got : empty;
  const auto node_of = [&](const std::optional<std::int64_t>& id) -> const json::Value* {
    if (!id || *id < 0) return nullptr;
    auto it = index.find(static_cast<std::uint64_t>(*id));
    return it == index.end() ? nullptr : &it->second;
  };
  for (const auto& [address, p] : ctx.model.params) {
    if (!address.starts_with("/composition/decks/") || !address.ends_with("/select")) continue;
    // A deck's select is judged by the parameter it watches, not by its own node. The first one
    // that reads 1 ends the search.
    const json::Value* node = node_of(p.watch);
    auto v = node ? rescheck::param_value_number(*node, rescheck::bool_template()) : std::nullopt;
    if (v && *v == 1.0) {
      s.deck_select = address;
      break;
    }
  }
  if (const std::optional<ParamInfo> tempo = ctx.model.params.find(kTempoAddress))
    if (const json::Value* node = node_of(tempo->id)) s.tempo = rescheck::param_value_number(*node, *tempo);
  return s;
}

void restore_composition(CheckContext& ctx, const Snapshot& snap) {
  // The deck goes first, with time to settle, because the clip and selection steps each fetch the
  // composition anew and send only what differs in it.
  if (snap.deck_select) {
    tap_control(ctx, *snap.deck_select);
    sleep_ms(kDeckSettleMs);
  }
  if (snap.tempo)
    send_check_osc(ctx.host, ctx.osc_port, std::string(kTempoAddress), OscArg{"float", json::Value(*snap.tempo)});
  restore_connected_clips(ctx, snap.clips, std::nullopt);
  restore_selection(ctx);
}

}  // namespace tavrik::diag
