# The benchmark starts the built program and speaks to its page server.
add_dependencies(tavrik_bench_edits tavrik)
target_sources(tavrik_bench_edits PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/program.cpp)
target_include_directories(tavrik_bench_edits PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/app)
target_compile_definitions(tavrik_bench_edits PRIVATE TAVRIK_BIN="$<TARGET_FILE:tavrik>")
