# The Node.js that builds the page and runs the page tests: the one scripts/setup
# unpacked into .deps/node when the machine's was too old, else the machine's.
find_program(TAVRIK_NODE node HINTS ${PROJECT_SOURCE_DIR}/.deps/node/bin REQUIRED)
find_program(TAVRIK_NPM npm REQUIRED)
execute_process(COMMAND ${TAVRIK_NODE} -p process.versions.node
                OUTPUT_VARIABLE TAVRIK_NODE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
if(TAVRIK_NODE_VERSION VERSION_LESS 20.19)
  message(FATAL_ERROR "Node.js ${TAVRIK_NODE_VERSION} (${TAVRIK_NODE}) is too old for the page build, "
                      "which needs 20.19 or newer: run scripts/setup, then delete build/CMakeCache.txt")
endif()
get_filename_component(TAVRIK_NODE_DIR ${TAVRIK_NODE} DIRECTORY)
# npm, Vite and the tests' own child processes find node on PATH: this one first.
set(TAVRIK_NODE_PATH "PATH=path_list_prepend:${TAVRIK_NODE_DIR}")
