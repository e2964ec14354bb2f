# The tests start the built program.
add_dependencies(tavrik_test_app tavrik)
target_compile_definitions(tavrik_test_app PRIVATE TAVRIK_BIN="$<TARGET_FILE:tavrik>")
