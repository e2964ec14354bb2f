include(${CMAKE_CURRENT_SOURCE_DIR}/peers/peers.cmake)
target_link_libraries(tavrik_test_resolume PRIVATE tavrik_fake_resolume)
# The commands over the page server run the built program.
target_sources(tavrik_test_resolume PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app/program.cpp)
add_dependencies(tavrik_test_resolume tavrik)
target_compile_definitions(tavrik_test_resolume PRIVATE TAVRIK_BIN="$<TARGET_FILE:tavrik>")
pkg_check_modules(TAVRIK_TEST_RESOLUME_MIDI REQUIRED IMPORTED_TARGET rtmidi)
target_link_libraries(tavrik_test_resolume PRIVATE PkgConfig::TAVRIK_TEST_RESOLUME_MIDI)
