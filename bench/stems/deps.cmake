# The whole chain runs with the small test model of the stems tests; the
# whole-program mode starts the built program and speaks to its page server.
add_dependencies(tavrik_bench_stems tavrik_stem_models tavrik)
target_sources(tavrik_bench_stems PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/program.cpp)
target_include_directories(tavrik_bench_stems PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/app)
target_compile_definitions(tavrik_bench_stems PRIVATE TAVRIK_STEM_MODELS="${CMAKE_BINARY_DIR}/stem_models"
                                                      TAVRIK_BIN="$<TARGET_FILE:tavrik>")
