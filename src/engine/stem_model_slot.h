#pragma once
// Where the separation model file is, and the model loaded once per process
// for the stems jobs (the slot's lock is never held while searching or loading).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "json/result.h"

namespace tavrik {
namespace stems {
struct StemModel;
}

// The first existing regular file of: $TAVRIK_MODEL; models/htdemucs.onnx
// beside the program; ../Resources/models/htdemucs.onnx beside the program.
std::optional<std::filesystem::path> resolve_model_path();

// "the separation model (models/htdemucs.onnx) is missing", and when
// $TAVRIK_MODEL is set, what lies at its path: ": TAVRIK_MODEL is /x, a folder".
std::string missing_model_text();

// The slot's model, searched for and loaded when the slot is empty. Fails with
// missing_model_text() or the loader's text.
json::Result<std::shared_ptr<const stems::StemModel>> obtain_stem_model();

// Empties the slot, so that the next job loads the model file again: after a
// failed run, a model that loads may still not run, and the file may be mended.
void drop_stem_model();

}  // namespace tavrik
