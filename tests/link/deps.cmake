pkg_check_modules(TAVRIK_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(tavrik_test_link PRIVATE PkgConfig::TAVRIK_TEST_HTTPLIB)
include(${CMAKE_CURRENT_SOURCE_DIR}/peers/peers.cmake)
target_link_libraries(tavrik_test_link PRIVATE tavrik_fake_tollix)
