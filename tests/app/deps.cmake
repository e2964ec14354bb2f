# The tests start the built program.
add_dependencies(tavrik_test_app tavrik)
target_compile_definitions(tavrik_test_app PRIVATE TAVRIK_BIN="$<TARGET_FILE:tavrik>")
# The stems commands run the separation with the small test models.
add_dependencies(tavrik_test_app tavrik_stem_models)
target_compile_definitions(tavrik_test_app PRIVATE TAVRIK_STEM_MODELS="${CMAKE_BINARY_DIR}/stem_models")
