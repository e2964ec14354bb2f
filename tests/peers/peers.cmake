# The fake peers that tests run against; included by the areas that use them.
include_guard(GLOBAL)
pkg_check_modules(TAVRIK_PEERS_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(tavrik_fake_tollix STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_tollix.cpp)
target_include_directories(tavrik_fake_tollix PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tavrik_fake_tollix PUBLIC tavrik_core PkgConfig::TAVRIK_PEERS_HTTPLIB)
tavrik_warnings(tavrik_fake_tollix)

# The fake Tollix behind a line-command front, for the browser tests.
add_executable(tavrik_tollix_front ${CMAKE_CURRENT_LIST_DIR}/tollix_front.cpp)
target_link_libraries(tavrik_tollix_front PRIVATE tavrik_fake_tollix)
tavrik_warnings(tavrik_tollix_front)

# A window that drags a file, for the window test's drop.
pkg_check_modules(TAVRIK_PEERS_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(tavrik_drag_source ${CMAKE_CURRENT_LIST_DIR}/drag_source.cpp)
target_link_libraries(tavrik_drag_source PRIVATE PkgConfig::TAVRIK_PEERS_GTK)

pkg_check_modules(TAVRIK_PEERS_LO REQUIRED IMPORTED_TARGET liblo)
add_library(tavrik_fake_resolume STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_resolume.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/fake_resolume_state.cpp)
target_include_directories(tavrik_fake_resolume PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tavrik_fake_resolume PUBLIC tavrik_core PkgConfig::TAVRIK_PEERS_HTTPLIB PkgConfig::TAVRIK_PEERS_LO)
tavrik_warnings(tavrik_fake_resolume)

# The fake Resolume behind a line-command front, with its fault switches as flags.
add_executable(tavrik_resolume_front ${CMAKE_CURRENT_LIST_DIR}/resolume_front.cpp)
target_link_libraries(tavrik_resolume_front PRIVATE tavrik_fake_resolume)
tavrik_warnings(tavrik_resolume_front)
