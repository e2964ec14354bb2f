/*
 * Finds the separation model's file and keeps the loaded model in one slot for the whole process.
 * obtain_stem_model hands out the held model or else searches, loads and fills the slot; a failure
 * leaves the slot empty, so the next call searches again. Callers share ownership, so emptying the
 * slot frees the model only when the last of them lets go.
 */
#include "engine/stem_model_slot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "engine/locked.h"
#include "host/env.h"
#include "stems/stem_model.h"

namespace tavrik {
namespace {

using ModelResult = json::Result<std::shared_ptr<const stems::StemModel>>;

// Never destroyed, so a thread still running while statics end can use the slot.
Locked<std::shared_ptr<const stems::StemModel>>& model_slot() {
  static auto* slot = new Locked<std::shared_ptr<const stems::StemModel>>();
  return *slot;
}

// Linux links /proc/self/exe to the running program, so the result does not depend on the working
// directory. Nothing when the link cannot be read.
std::optional<std::filesystem::path> program_folder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

// What a path that is no regular file is, as stat (following links) finds it.
std::string what_path_is(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is a file, so nothing can exist below it.
    if (errno == ENOENT || errno == ENOTDIR) return "which does not exist";
    if (errno == ELOOP) return "a loop of links";
    return std::string("which cannot be reached (") + std::strerror(errno) + ")";
  }
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "no regular file";
}

// A variable that is set but empty counts as not set.
std::optional<std::string> model_variable() {
  std::optional<std::string> env = host::env_text("TAVRIK_MODEL");
  if (!env || env->empty()) return std::nullopt;
  return env;
}

}  // namespace

std::string missing_model_text() {
  std::string text = "the separation model (models/htdemucs.onnx) is missing";
  // The variable names the file the user means: say why it was passed over.
  if (std::optional<std::string> env = model_variable()) text += ": TAVRIK_MODEL is " + *env + ", " + what_path_is(*env);
  return text;
}

std::optional<std::filesystem::path> resolve_model_path() {
  std::vector<std::filesystem::path> candidates;
  if (std::optional<std::string> env = model_variable()) candidates.emplace_back(*env);
  // The desktop framework here has no resource folder of its own to search.
  if (std::optional<std::filesystem::path> dir = program_folder()) {
    candidates.push_back(*dir / "models" / "htdemucs.onnx");
    candidates.push_back(*dir / "../Resources/models/htdemucs.onnx");
  }
  for (const std::filesystem::path& p : candidates) {
    std::error_code ec;
    // With an error code a candidate that cannot be examined is passed over instead of throwing.
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

ModelResult obtain_stem_model() {
  // Two calls that both find the slot empty each load the model, and the later one's stays in the
  // slot.
  if (std::shared_ptr<const stems::StemModel> held = model_slot().copy()) return held;
  std::optional<std::filesystem::path> path = resolve_model_path();
  if (!path) return ModelResult::failure(missing_model_text());
  ModelResult loaded = stems::load_stem_model(*path);
  if (!loaded) return loaded;
  model_slot().set(*loaded);
  return loaded;
}

void drop_stem_model() { model_slot().set(nullptr); }

}  // namespace tavrik
