# The mix comes from the tests' long-mix renderer.
target_include_directories(tavrik_bench_analysis_stop PRIVATE ${PROJECT_SOURCE_DIR}/tests/analysis)
