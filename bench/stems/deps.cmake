# The whole chain runs with the small test model of the stems tests.
add_dependencies(tavrik_bench_stems tavrik_stem_models)
target_compile_definitions(tavrik_bench_stems PRIVATE TAVRIK_STEM_MODELS="${CMAKE_BINARY_DIR}/stem_models")
