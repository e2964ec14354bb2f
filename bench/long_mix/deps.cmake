# The benchmark starts the built program and speaks to its page server.
add_dependencies(tavrik_bench_long_mix tavrik)
target_sources(tavrik_bench_long_mix PRIVATE ${PROJECT_SOURCE_DIR}/tests/app/program.cpp)
target_include_directories(tavrik_bench_long_mix PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/app
                                                         ${PROJECT_SOURCE_DIR}/tests/analysis)
target_compile_definitions(tavrik_bench_long_mix PRIVATE TAVRIK_BIN="$<TARGET_FILE:tavrik>")
