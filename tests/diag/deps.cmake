# The console-mode tests start the built program.
add_dependencies(tavrik_test_diag tavrik)
target_compile_definitions(tavrik_test_diag PRIVATE TAVRIK_BIN="$<TARGET_FILE:tavrik>")
add_dependencies(tavrik_test_diag tavrik_stem_models)
target_compile_definitions(tavrik_test_diag PRIVATE TAVRIK_STEM_MODELS="${CMAKE_BINARY_DIR}/stem_models")
