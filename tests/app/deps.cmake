# The tests start the built program.
add_dependencies(tavrik_test_app tavrik)
target_compile_definitions(tavrik_test_app PRIVATE TAVRIK_BIN="$<TARGET_FILE:tavrik>")
# The stems commands run the separation with the small test models.
add_dependencies(tavrik_test_app tavrik_stem_models)
target_compile_definitions(tavrik_test_app PRIVATE TAVRIK_STEM_MODELS="${CMAKE_BINARY_DIR}/stem_models")
# The songs whose audio is replaced, the songs that follow their files and the
# page peers under pressure are the longest tests: each runs as a part of its
# own beside the rest, with a time limit of its own (on a machine whose every
# core is busy, replaced audio and moved files together took past it).
set(TAVRIK_TEST_PARTS
    "moves=ReplacedAudio.*"
    "paths=SongPaths.*"
    "pressure=PageSocketTest.*:PageLimits.*:PageServer.*:Pressure.*:Flooded.*:Edits.*:SmallSharedMemory.*:StaleJackDatabase.*:HeldStreams.*")
