# The Node.js that builds the page and runs the page tests: the one scripts/setup
# unpacked into .deps/node when the machine's was too old, else the machine's.
set(TAVRIK_OWN_NODE ${PROJECT_SOURCE_DIR}/.deps/node/bin/node)
if(EXISTS ${TAVRIK_OWN_NODE})
  set(TAVRIK_NODE ${TAVRIK_OWN_NODE} CACHE FILEPATH "Node.js for the page build and tests" FORCE)
else()
  find_program(TAVRIK_NODE node REQUIRED)
endif()
# Configure again when setup adds or removes a folder there.
if(EXISTS ${PROJECT_SOURCE_DIR}/.deps)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/.deps)
endif()
find_program(TAVRIK_NPM npm REQUIRED)
execute_process(COMMAND ${TAVRIK_NODE} -p process.versions.node
                OUTPUT_VARIABLE TAVRIK_NODE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
if(TAVRIK_NODE_VERSION VERSION_LESS 20.19)
  message(FATAL_ERROR "Node.js ${TAVRIK_NODE_VERSION} (${TAVRIK_NODE}) is too old for the page build, "
                      "which needs 20.19 or newer: run scripts/setup")
endif()
get_filename_component(TAVRIK_NODE_DIR ${TAVRIK_NODE} DIRECTORY)
# npm, Vite and the tests' own child processes find node on PATH: this one first.
set(TAVRIK_NODE_PATH "PATH=path_list_prepend:${TAVRIK_NODE_DIR}")
