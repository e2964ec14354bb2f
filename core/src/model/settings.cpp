/*
 * Reads, writes, upgrades and patches the settings, and wraps the codec templates in plain
 * functions for their parts. Loading goes from file to record to migration, with defaults standing
 * in for a record that cannot be read. A patch is merged as JSON and read back through the same
 * codec as a file, so both meet the same checks. Saving refuses floats that are not finite before
 * any text is made.
 */
#include "model/settings.h"

#include <algorithm>

#include "model/settings_codecs.h"

namespace tavrik {

namespace fs = std::filesystem;
using Keys = std::map<std::string, std::string>;
using Lanes = std::vector<std::string>;

Settings default_settings() { return Settings{}; }

std::string_view arm_when_name(ArmWhen w) { return json::Codec<ArmWhen>::name(w); }
std::optional<ArmWhen> arm_when_variant_id(std::string_view name) {
  const auto& names = json::EnumInfo<ArmWhen>::names;
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  // The position in the list is taken as the enumerator's value, so the names must stand in the
  // enum's order, starting at 0 without gaps.
  return static_cast<ArmWhen>(it - names.begin());
}

std::optional<std::size_t> settings_field_id(std::string_view key) { return model_detail::field_index<Settings>(key); }

json::Result<Settings> read_settings_text(std::string_view text) { return json::read_json<Settings>(text); }
json::Result<Settings> read_settings_value(const json::Value& v) { return json::read_value<Settings>(v); }
std::optional<Settings> read_settings_json(const fs::path& path) {
  return model_detail::read_record_file<Settings>(path);
}

json::Result<ResolumeCfg> read_resolume_cfg_json(std::string_view text) { return json::read_json<ResolumeCfg>(text); }
json::Result<ResolumeCfg> read_resolume_cfg_value(const json::Value& v) { return json::read_value<ResolumeCfg>(v); }
json::Result<BpmSync> read_bpm_sync_json(std::string_view text) { return json::read_json<BpmSync>(text); }
json::Result<BpmSync> read_bpm_sync_value(const json::Value& v) { return json::read_value<BpmSync>(v); }
json::Result<ArmWhen> read_arm_when_json(std::string_view text) { return json::read_json<ArmWhen>(text); }
json::Result<ArmWhen> read_arm_when_value(const json::Value& v) { return json::read_value<ArmWhen>(v); }
json::Result<Lanes> read_show_lanes_json(std::string_view text) { return json::read_json<Lanes>(text); }
json::Result<Lanes> read_show_lanes_value(const json::Value& v) { return json::read_value<Lanes>(v); }
json::Result<Keys> read_settings_keys_json(std::string_view text) { return json::read_json<Keys>(text); }
json::Result<Keys> read_settings_keys_value(const json::Value& v) { return json::read_value<Keys>(v); }

// `out` and `first` belong to the caller and are passed on by reference: give the same pair to
// successive calls to build up one object.
void write_resolume_cfg_json(std::string& out, bool& first, const ResolumeCfg& r) {
  json::write_member(out, first, "resolume", r);
}
void write_bpm_sync_json(std::string& out, bool& first, const BpmSync& b) {
  json::write_member(out, first, "bpmSync", b);
}
void write_keys_json(std::string& out, bool& first, const Keys& keys) { json::write_member(out, first, "keys", keys); }
void write_show_lanes_json(std::string& out, bool& first, const Lanes& lanes) {
  json::write_member(out, first, "showLanes", lanes);
}
void write_str_field(std::string& out, bool& first, std::string_view key, std::string_view text) {
  json::write_key(out, first, key);
  json::write_string(out, text);
}

void resolume_cfg_to_value(json::Object& obj, const ResolumeCfg& r) { obj.set("resolume", json::to_value(r)); }
void bpm_sync_to_value(json::Object& obj, const BpmSync& b) { obj.set("bpmSync", json::to_value(b)); }

json::Result<std::string> write_settings_json(const Settings& s) {
  if (!model_detail::storable(s)) return json::Result<std::string>::failure(std::string(model_detail::kNotFinite));
  return json::write_json(s);
}

json::Value settings_to_value(const Settings& s) { return json::to_value(s); }

// Runs at most once per record, as the version is then 2. So a "clap" lane removed later is not
// put back.
void migrate_settings(Settings& s) {
  if (s.version > 1) return;
  auto& lanes = s.showLanes;
  auto snare = std::find(lanes.begin(), lanes.end(), "snare");
  // "kick, snare, hat" becomes "kick, snare, clap, hat". Lanes without "snare", or with "clap"
  // already, stay as they are.
  if (snare != lanes.end() && std::find(lanes.begin(), lanes.end(), "clap") == lanes.end())
    lanes.insert(snare + 1, "clap");
  s.version = 2;
}

Settings load_settings_file(const fs::path& path) {
  auto read = read_settings_json(path);
  // Only a file that exists counts as damaged; a missing one simply yields the defaults. It is set
  // aside before anything can be saved over it.
  if (!read && file_exists(path)) set_aside_damaged(path, "settings file");
  Settings s = read ? std::move(*read) : default_settings();
  migrate_settings(s);
  return s;
}

// Merges top-level members only: a nested object in the patch takes the place of the whole current
// one. The member "keys" is skipped, so a patch cannot change it.
Settings apply_settings_patch(const Settings& current, const json::Value& patch) {
  json::Value merged = settings_to_value(current);
  if (patch.is_object()) {
    for (const auto& [key, value] : patch.as_object())
      if (key != "keys") merged.as_object().set(key, value);
  }
  auto read = read_settings_value(merged);
  // All or nothing: one member the codec refuses discards the whole patch, valid members included.
  return read ? std::move(*read) : current;
}

// The result is handed on unopened, so a refusal by write_settings_json() reaches
// write_text_file() in place of a text.
std::optional<std::string> write_settings_file(const fs::path& path, const Settings& s, const FileWriter& write) {
  return write_text_file(path, write_settings_json(s), write, "settings file");
}

}  // namespace tavrik
