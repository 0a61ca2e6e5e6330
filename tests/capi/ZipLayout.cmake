# Installs the build into PREFIX as the Windows zip lays it out and puts CLIENT beside the DLL:
# whatever the client needs must come from there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing into ${PREFIX} failed")
endif()
foreach(shipped include/orvane.h include/orvane.hpp lib/OrvaneSDK.lib lib/OrvaneSDK.def
        bin/OrvaneSDK.dll)
  if(NOT EXISTS ${PREFIX}/${shipped})
    message(FATAL_ERROR "the zip lacks ${shipped}")
  endif()
endforeach()
file(GLOB csharp ${PREFIX}/share/OrvaneSDK/csharp/*.cs)
if(NOT csharp)
  message(FATAL_ERROR "the zip lacks the C# binding")
endif()
file(COPY ${CLIENT} DESTINATION ${PREFIX}/bin)
