# Installs the build into PREFIX, builds the C-only project c-target/ against it with
# find_package and OrvaneSDK::C, and runs its client on the installed library.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing into ${WORK}/prefix failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/c-target -B ${WORK}/build
  -G Ninja -DCMAKE_PREFIX_PATH=${WORK}/prefix -DCMAKE_C_COMPILER=${C_COMPILER}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a C-only project does not configure with OrvaneSDK::C:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the C client does not build with OrvaneSDK::C:\n${out}")
endif()
# Linked to the installed library, not the build tree's.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${WORK}/prefix/lib
  ${WORK}/build/c_client RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the C client linked through OrvaneSDK::C fails (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ldd ${WORK}/build/c_client OUTPUT_VARIABLE libraries)
string(REGEX MATCH "libOrvaneSDK[^\n]*" linked "${libraries}")
if(NOT linked MATCHES "=> ${WORK}/prefix/lib/libOrvaneSDK")
  message(FATAL_ERROR "the C client is not linked to the installed library: ${linked}")
endif()
file(REMOVE_RECURSE ${WORK})
