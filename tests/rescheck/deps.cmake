# The control choice runs on the fake Resolume's composition.
include(${CMAKE_CURRENT_SOURCE_DIR}/peers/peers.cmake)
target_link_libraries(tavrik_test_rescheck PRIVATE tavrik_fake_resolume)
