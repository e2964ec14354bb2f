// The separation network run by ONNX Runtime. Its exceptions stop here and
// come out as error texts.
#include <fcntl.h>
#include <onnxruntime_cxx_api.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "stems/network.h"

namespace tavrik::stems {
namespace {

using LoadResult = json::Result<std::shared_ptr<const StemNetwork>>;

// ONNX Runtime's telemetry stays off: left on, every environment made leaves a
// debug log (mat-debug-PID.log) in the temporary folder and an event cache in
// ~/.cache/Microsoft. It reads the switch once, when the first environment is
// made; set here, before main, no other thread reads the environment yet.
[[maybe_unused]] const bool kTelemetryOff = ::setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0;

// One environment for the process, never torn down: worker threads that are
// never joined may still hold sessions at exit.
Ort::Env& ort_env() {
  static auto* env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "tavrik");
  return *env;
}

// A read-only mapping of a whole file.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error_ = std::error_code(errno, std::generic_category()).message();
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      error_ = std::error_code(errno, std::generic_category()).message();
    } else if (st.st_size == 0) {
      error_ = "the file is empty";
    } else {
      size_ = static_cast<std::size_t>(st.st_size);
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) error_ = std::error_code(errno, std::generic_category()).message();
      else data_ = p;
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const std::string& error() const { return error_; }
  const void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::string error_;
};

constexpr std::array<std::int64_t, 3> kWaveShape = {1, 2, static_cast<std::int64_t>(kModelWindow)};
constexpr std::array<std::int64_t, 4> kSpecShape = {1, 4, static_cast<std::int64_t>(kModelBins),
                                                    static_cast<std::int64_t>(kModelFrames)};

std::string shape_text(std::span<const std::int64_t> dims) {
  std::string s = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) s += (i ? ", " : "") + std::to_string(dims[i]);
  return s + "]";
}

// Nothing when input `index` takes float values of `shape` (a free dimension takes any size).
std::optional<std::string> input_mismatch(const Ort::Session& s, std::size_t index, std::span<const std::int64_t> shape) {
  if (s.GetInputCount() <= index) return "input " + std::to_string(index) + " is missing";
  Ort::TypeInfo type = s.GetInputTypeInfo(index);
  if (type.GetONNXType() != ONNX_TYPE_TENSOR) return "input " + std::to_string(index) + " is not a tensor";
  auto info = type.GetTensorTypeAndShapeInfo();
  const std::vector<std::int64_t> dims = info.GetShape();
  bool fits = info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && dims.size() == shape.size();
  for (std::size_t i = 0; fits && i < dims.size(); ++i) fits = dims[i] < 0 || dims[i] == shape[i];
  if (fits) return std::nullopt;
  return "input " + std::to_string(index) + " does not take float " + shape_text(shape);
}

class OnnxNetwork final : public StemNetwork {
 public:
  explicit OnnxNetwork(Ort::Session session) : session_(std::move(session)) {
    Ort::AllocatorWithDefaultOptions alloc;
    for (std::size_t i = 0; i < 2; ++i) in_names_.push_back(session_.GetInputNameAllocated(i, alloc).get());
    for (std::size_t i = 0; i < session_.GetOutputCount(); ++i)
      out_names_.push_back(session_.GetOutputNameAllocated(i, alloc).get());
    for (const std::string& n : in_names_) in_ptrs_.push_back(n.c_str());
    for (const std::string& n : out_names_) out_ptrs_.push_back(n.c_str());
  }

  json::Result<NetworkRun> run(std::span<const float> wave, std::span<const float> spec) const override {
    try {
      Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
      // The engine only reads its inputs; the C API takes them as non-const.
      std::array<Ort::Value, 2> inputs = {
          Ort::Value::CreateTensor<float>(mem, const_cast<float*>(wave.data()), wave.size(), kWaveShape.data(),
                                          kWaveShape.size()),
          Ort::Value::CreateTensor<float>(mem, const_cast<float*>(spec.data()), spec.size(), kSpecShape.data(),
                                          kSpecShape.size())};
      Ort::RunOptions options;  // each run its own
      auto values = std::make_shared<std::vector<Ort::Value>>(session_.Run(
          options, in_ptrs_.data(), inputs.data(), inputs.size(), out_ptrs_.data(), out_ptrs_.size()));
      NetworkRun r;
      for (std::size_t i = 0; i < values->size(); ++i) r.outputs.push_back(output_of((*values)[i], i));
      r.storage = values;
      return r;
    } catch (const Ort::Exception& e) {
      return json::Result<NetworkRun>::failure(e.what());
    }
  }

 private:
  static NetworkOutput output_of(Ort::Value& v, std::size_t index) {
    NetworkOutput out;
    if (!v.IsTensor()) {
      out.error = "output " + std::to_string(index) + " is not a tensor";
      return out;
    }
    auto info = v.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      out.error = "output " + std::to_string(index) + " does not hold float values";
      return out;
    }
    out.values = std::span<float>(v.GetTensorMutableData<float>(), info.GetElementCount());
    return out;
  }

  mutable Ort::Session session_;  // Run is safe from several threads; the C++ wrapper just is not const
  std::vector<std::string> in_names_, out_names_;
  std::vector<const char*> in_ptrs_, out_ptrs_;
};

}  // namespace

LoadResult load_onnx_network(const std::filesystem::path& path, int threads_per_run) {
  const std::string opened = "model " + path.string() + ": ";
  MappedFile file(path);
  if (!file.data()) return LoadResult::failure(opened + file.error());
  std::optional<Ort::Session> session;
  try {
    Ort::SessionOptions o;
    // Windows run side by side on their own threads; a full pool per run would oversubscribe.
    o.SetIntraOpNumThreads(std::max(threads_per_run, 1));
    o.SetInterOpNumThreads(1);
    o.SetExecutionMode(ORT_SEQUENTIAL);
    // The arena would keep a split's working memory (about 1 GB) for the life
    // of the process; without it a run costs about the same time.
    o.DisableCpuMemArena();
    o.AddConfigEntry("session.intra_op.allow_spinning", "0");
    o.AddConfigEntry("session.model_external_initializers_file_folder_path", path.parent_path().c_str());
    o.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    session.emplace(ort_env(), file.data(), file.size(), o);
  } catch (const Ort::Exception& e) {
    return LoadResult::failure(opened + e.what());
  }
  try {
    for (auto [index, shape] : {std::pair<std::size_t, std::span<const std::int64_t>>{0, kWaveShape}, {1, kSpecShape}})
      if (std::optional<std::string> why = input_mismatch(*session, index, shape))
        return LoadResult::failure("model: " + *why);
    return std::shared_ptr<const StemNetwork>(std::make_shared<OnnxNetwork>(std::move(*session)));
  } catch (const Ort::Exception& e) {
    return LoadResult::failure(std::string("model: ") + e.what());
  }
}

}  // namespace tavrik::stems
