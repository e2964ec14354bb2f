# Starts the built program and splits with the small test model of the stems tests.
target_sources(tavrik_bench_memory PRIVATE ${PROJECT_SOURCE_DIR}/tests/app/program.cpp)
target_include_directories(tavrik_bench_memory PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/app)
add_dependencies(tavrik_bench_memory tavrik tavrik_stem_models)
target_compile_definitions(tavrik_bench_memory PRIVATE TAVRIK_BIN="$<TARGET_FILE:tavrik>"
                                                       TAVRIK_STEM_MODELS="${CMAKE_BINARY_DIR}/stem_models")
