include(${PROJECT_SOURCE_DIR}/tests/peers/peers.cmake)
target_link_libraries(tavrik_bench_resolume PRIVATE tavrik_fake_resolume)
