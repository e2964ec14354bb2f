# Small ONNX models with the separation network's inputs and outputs, made by
# Debian's own python3 (another python3 may come first on PATH).
set(TAVRIK_STEM_MODELS ${CMAKE_BINARY_DIR}/stem_models)
add_custom_command(
  OUTPUT ${TAVRIK_STEM_MODELS}/shares.onnx
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/stems/make_models.py ${TAVRIK_STEM_MODELS}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/stems/make_models.py
  COMMENT "Making the test separation models"
  VERBATIM)
add_custom_target(tavrik_stem_models DEPENDS ${TAVRIK_STEM_MODELS}/shares.onnx)
add_dependencies(tavrik_test_stems tavrik_stem_models)
target_compile_definitions(tavrik_test_stems PRIVATE TAVRIK_STEM_MODELS="${TAVRIK_STEM_MODELS}")
