#include "engine/stem_model_slot.h"

#include <system_error>
#include <vector>

#include "engine/locked.h"
#include "host/env.h"
#include "stems/stem_model.h"

namespace tavrik {
namespace {

using ModelResult = json::Result<std::shared_ptr<const stems::StemModel>>;

Locked<std::shared_ptr<const stems::StemModel>>& model_slot() {
  static auto* slot = new Locked<std::shared_ptr<const stems::StemModel>>();
  return *slot;
}

std::optional<std::filesystem::path> program_folder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

std::optional<std::filesystem::path> resolve_model_path() {
  std::vector<std::filesystem::path> candidates;
  if (std::optional<std::string> env = host::env_text("TAVRIK_MODEL"); env && !env->empty()) candidates.emplace_back(*env);
  // The desktop framework here has no resource folder of its own to search.
  if (std::optional<std::filesystem::path> dir = program_folder()) {
    candidates.push_back(*dir / "models" / "htdemucs.onnx");
    candidates.push_back(*dir / "../Resources/models/htdemucs.onnx");
  }
  for (const std::filesystem::path& p : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

ModelResult obtain_stem_model() {
  if (std::shared_ptr<const stems::StemModel> held = model_slot().copy()) return held;
  std::optional<std::filesystem::path> path = resolve_model_path();
  if (!path) return ModelResult::failure("the separation model (models/htdemucs.onnx) is missing");
  ModelResult loaded = stems::load_stem_model(*path);
  if (!loaded) return loaded;
  model_slot().set(*loaded);
  return loaded;
}

void drop_stem_model() { model_slot().set(nullptr); }

}  // namespace tavrik
