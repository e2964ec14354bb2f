# The console-mode tests start the built program.
add_dependencies(tavrik_test_diag tavrik)
target_compile_definitions(tavrik_test_diag PRIVATE TAVRIK_BIN="$<TARGET_FILE:tavrik>")
add_dependencies(tavrik_test_diag tavrik_stem_models)
target_compile_definitions(tavrik_test_diag PRIVATE TAVRIK_STEM_MODELS="${CMAKE_BINARY_DIR}/stem_models")
# The Resolume check runs against the fake Resolume, in the console mode and
# through the commands of the running program.
include(${CMAKE_CURRENT_SOURCE_DIR}/peers/peers.cmake)
target_link_libraries(tavrik_test_diag PRIVATE tavrik_fake_resolume)
target_sources(tavrik_test_diag PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app/program.cpp)
