#pragma once
// Tollix's project state, as its "/state" answer carries it. Only ever read,
// from parsed values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace tavrik {

struct TcRec {
  bool armed = false;
  bool midi = false;
  bool osc = false;
  friend bool operator==(const TcRec&, const TcRec&) = default;
};

struct TcLtc {
  bool reading = false;
  friend bool operator==(const TcLtc&, const TcLtc&) = default;
};

struct TcFolder {
  std::string id;
  std::string name;
  friend bool operator==(const TcFolder&, const TcFolder&) = default;
};

struct TcMusic {
  std::string id;
  std::optional<std::string> folderId;
  std::optional<std::string> musicId;
  std::string name;
  std::optional<std::string> audio;
  std::string mime;
  double startFrame = 0.0;
  double durationFrames = 0.0;
  double audioOffset = 0.0;
  double audioDuration = 0.0;
  friend bool operator==(const TcMusic&, const TcMusic&) = default;
};

// One OSC output of Tollix; `port` is 0 when Tollix gave no usable port.
struct TcOut {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const TcOut&, const TcOut&) = default;
};

// One OSC message of a cue; `args` are held as read.
struct TcMsg {
  std::string address;
  std::vector<json::Value> args;
  std::vector<TcOut> targets;
  friend bool operator==(const TcMsg&, const TcMsg&) = default;
};

struct TcCue {
  std::string id;
  std::string name;
  std::string color;
  std::string mode;
  std::string address;
  std::optional<std::string> folderId;
  std::optional<std::string> midiKey;
  bool enabled = false;
  std::optional<TcMsg> down;
  std::optional<TcMsg> up;
  friend bool operator==(const TcCue&, const TcCue&) = default;
};

struct TcState {
  std::string app;
  double fps = 0.0;
  std::string project;
  std::optional<std::string> activeFolderId;
  std::optional<std::string> playingFolderId;
  TcRec rec;
  TcLtc ltc;
  std::vector<TcFolder> folders;
  std::vector<TcMusic> music;
  std::vector<TcCue> cues;
  std::vector<TcOut> outs;
  friend bool operator==(const TcState&, const TcState&) = default;
};

json::Result<TcRec> read_tc_rec_value(const json::Value& v);
json::Result<TcLtc> read_tc_ltc_value(const json::Value& v);
json::Result<TcFolder> read_tc_folder_value(const json::Value& v);
json::Result<TcMusic> read_tc_music_value(const json::Value& v);
json::Result<TcCue> read_tc_cue_value(const json::Value& v);
// No message for null.
json::Result<std::optional<TcMsg>> read_tc_msg_value(const json::Value& v);
json::Result<TcOut> read_tc_out_value(const json::Value& v);
json::Result<std::vector<TcFolder>> read_tc_folders_value(const json::Value& v);
json::Result<std::vector<TcMusic>> read_tc_music_list_value(const json::Value& v);
json::Result<std::vector<TcCue>> read_tc_cues_value(const json::Value& v);
json::Result<std::vector<TcOut>> read_tc_outs_value(const json::Value& v);

// The lenient port of an output: a number, or a number written as text;
// anything else, and anything outside 1..65535, gives 0.
std::uint16_t tc_port_from_value(const json::Value& v);

// Removes every object member whose value is null, at every depth up to the
// JSON layer's nesting limit.
void strip_null_members(json::Value& v);

// Reads Tollix's state; never fails. Strips null members of `v` in place, then
// reads the whole document, and when that fails salvages what reads.
TcState read_tc_state(json::Value& v);

inline TcState clone_tc_state(const TcState& s) { return s; }

}  // namespace tavrik
