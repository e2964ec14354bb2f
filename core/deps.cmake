# Audio decoding (FFmpeg) and the FFT (FFTW3, single precision).
pkg_check_modules(TAVRIK_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
pkg_check_modules(TAVRIK_FFTW REQUIRED IMPORTED_TARGET fftw3f)
target_link_libraries(tavrik_core PRIVATE PkgConfig::TAVRIK_AV PkgConfig::TAVRIK_FFTW)
# Full Unicode case mapping for Resolume addresses and names.
pkg_check_modules(TAVRIK_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(tavrik_core PRIVATE PkgConfig::TAVRIK_ICU)

# ONNX Runtime (CPU), unpacked by scripts/setup into .deps (not in Debian).
set(TAVRIK_ONNXRUNTIME_DIR "${PROJECT_SOURCE_DIR}/.deps/onnxruntime" CACHE PATH "ONNX Runtime folder (lib/, include/)")
find_library(TAVRIK_ORT_LIB NAMES onnxruntime PATHS "${TAVRIK_ONNXRUNTIME_DIR}/lib" NO_DEFAULT_PATH)
find_path(TAVRIK_ORT_INCLUDE onnxruntime_cxx_api.h PATHS "${TAVRIK_ONNXRUNTIME_DIR}/include" NO_DEFAULT_PATH)
if(NOT TAVRIK_ORT_LIB OR NOT TAVRIK_ORT_INCLUDE)
  message(FATAL_ERROR "ONNX Runtime is not in ${TAVRIK_ONNXRUNTIME_DIR}: run scripts/setup")
endif()
# Only the network adapter sees the engine's headers.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/stems/onnx_network.cpp PROPERTIES
  INCLUDE_DIRECTORIES "${TAVRIK_ORT_INCLUDE}")
target_link_libraries(tavrik_core PRIVATE ${TAVRIK_ORT_LIB})
