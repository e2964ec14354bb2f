# The comparison build: the same program with glibc's own sliding allocator
# thresholds. Its free_memory.cpp, compiled with TAVRIK_GLIBC_THRESHOLDS, comes
# before tavrik_app on the link line, so the library's copy is never taken.
add_executable(tavrik_glibc_thresholds ${PROJECT_SOURCE_DIR}/src/main.cpp ${PROJECT_SOURCE_DIR}/src/engine/free_memory.cpp
                                       ${PROJECT_BINARY_DIR}/src/page_assets.cpp)
target_compile_definitions(tavrik_glibc_thresholds PRIVATE TAVRIK_GLIBC_THRESHOLDS)
target_link_libraries(tavrik_glibc_thresholds PRIVATE tavrik_app)
tavrik_warnings(tavrik_glibc_thresholds)
add_dependencies(tavrik_glibc_thresholds tavrik)  # which makes page_assets.cpp

# The benchmark starts both programs and speaks to their page servers.
target_sources(tavrik_bench_allocator PRIVATE ${PROJECT_SOURCE_DIR}/tests/app/program.cpp)
target_include_directories(tavrik_bench_allocator PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/app)
add_dependencies(tavrik_bench_allocator tavrik tavrik_glibc_thresholds)
target_compile_definitions(tavrik_bench_allocator PRIVATE TAVRIK_BIN="$<TARGET_FILE:tavrik>"
                                                          TAVRIK_GLIBC_BIN="$<TARGET_FILE:tavrik_glibc_thresholds>")
