# Compares LIBRARY's C interface with the BASELINE. Without REMOVED the comparison must find
# nothing incompatible (added functions are fine); with REMOVED it must fail on that function.
# With OLDER (a library that lacks a function), the baseline is made from it first, as
# abi/update makes it: LIBRARY then adds that function, which must pass.
if(OLDER)
  set(BASELINE ${CMAKE_CURRENT_BINARY_DIR}/abi-older.abi)
  execute_process(COMMAND ${ABIDW} --suppressions ${SUPPRESSIONS} --exported-interfaces-only
    --headers-dir ${HEADERS} --drop-private-types --no-show-locs --out-file ${BASELINE} ${OLDER}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "abidw failed on ${OLDER}")
  endif()
endif()
execute_process(COMMAND ${ABIDIFF} --suppressions ${SUPPRESSIONS} --headers-dir2 ${HEADERS}
  --drop-private-types --no-added-syms ${BASELINE} ${LIBRARY}
  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT rc MATCHES "^[0-9]+$")
  message(FATAL_ERROR "abidiff did not run: ${rc}\n${report}")
endif()
# abidiff's exit code is a bit set: 1 error, 2 usage, 4 a change, 8 an incompatible change.
math(EXPR failed "${rc} & 3")
if(NOT failed EQUAL 0)
  message(FATAL_ERROR "abidiff failed (${rc}):\n${report}")
endif()
if(REMOVED)
  math(EXPR incompatible "${rc} & 8")
  if(incompatible EQUAL 0 OR NOT report MATCHES "${REMOVED}")
    message(FATAL_ERROR "a library without ${REMOVED} passed the check (${rc}):\n${report}")
  endif()
  message(STATUS "the removed ${REMOVED} fails the check, as it must:\n${report}")
elseif(NOT rc EQUAL 0)
  message(FATAL_ERROR "the C interface changed against abi/orvane.abi (${rc}); if the change is "
    "meant and compatible, refresh the baseline with abi/update:\n${report}")
endif()
