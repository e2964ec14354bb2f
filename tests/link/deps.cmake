pkg_check_modules(TAVRIK_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(tavrik_test_link PRIVATE PkgConfig::TAVRIK_TEST_HTTPLIB)
include(${CMAKE_CURRENT_SOURCE_DIR}/peers/peers.cmake)
target_link_libraries(tavrik_test_link PRIVATE tavrik_fake_tollix)
# The program itself against the fake Tollix.
target_sources(tavrik_test_link PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app/program.cpp)
add_dependencies(tavrik_test_link tavrik)
target_compile_definitions(tavrik_test_link PRIVATE TAVRIK_BIN="$<TARGET_FILE:tavrik>")
