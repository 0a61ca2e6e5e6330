# The folders of src/ include only folders below them in the ladder, and no backend includes
# the core: checked over the sources on every test run (on the host, also when the tests
# themselves run under an emulator).
find_program(ORVANE_BASH bash REQUIRED NO_CMAKE_FIND_ROOT_PATH)
add_test(NAME include_ladder
  COMMAND ${ORVANE_BASH} ${PROJECT_SOURCE_DIR}/scripts/check-includes ${PROJECT_SOURCE_DIR}/src)
