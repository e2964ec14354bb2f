find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(tavrik_bench_json PRIVATE nlohmann_json::nlohmann_json)
