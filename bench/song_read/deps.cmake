# The benchmark starts the built program (and another build beside it) and speaks to their page servers.
add_dependencies(tavrik_bench_song_read tavrik)
target_sources(tavrik_bench_song_read PRIVATE ${PROJECT_SOURCE_DIR}/tests/app/program.cpp)
target_include_directories(tavrik_bench_song_read PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/app
                                                         ${PROJECT_SOURCE_DIR}/tests/analysis)
target_compile_definitions(tavrik_bench_song_read PRIVATE TAVRIK_BIN="$<TARGET_FILE:tavrik>")
