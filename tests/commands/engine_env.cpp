// The command bodies reach the process's engine: one is published for the
// whole test program, with a data directory of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "engine/engine_state.h"

namespace {

class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavrik-commands-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    tavrik::publish_engine(std::make_shared<tavrik::EngineState>(dir_, tavrik::default_settings()));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnv);

}  // namespace
