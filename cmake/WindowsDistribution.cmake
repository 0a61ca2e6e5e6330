# The Windows zips. The shipped DLL and orvane.exe are stripped copies; the debug information
# each had lies in a .debug file beside it in the debug zip, found by debuggers through the
# copy's .gnu_debuglink. The MinGW runtime DLLs go along (stripped too), with the licence texts
# of everything the zip carries and a README for Windows users.
include(CMakeParseArguments)

set(ORVANE_DIST_DIR ${CMAKE_BINARY_DIR}/dist)

# Makes dist/NAME (stripped, linked to dist/NAME.debug when keep_debug) from source and installs
# it into component; the debug file goes to the Debug component.
function(orvane_dist_binary source name component keep_debug depends)
  set(stripped ${ORVANE_DIST_DIR}/${name})
  if(keep_debug)
    set(debug ${ORVANE_DIST_DIR}/${name}.debug)
    add_custom_command(OUTPUT ${stripped} ${debug}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_DIST_DIR}
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${source} ${debug}
      COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=${debug} ${source} ${stripped}
      DEPENDS ${depends} VERBATIM)
    install(FILES ${debug} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Debug)
  else()
    add_custom_command(OUTPUT ${stripped}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_DIST_DIR}
      COMMAND ${CMAKE_OBJCOPY} --strip-debug ${source} ${stripped}
      DEPENDS ${depends} VERBATIM)
  endif()
  install(PROGRAMS ${stripped} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  set_property(GLOBAL APPEND PROPERTY ORVANE_DIST_FILES ${stripped})
endfunction()

orvane_dist_binary($<TARGET_FILE:OrvaneSDK> OrvaneSDK.dll Runtime TRUE OrvaneSDK)
orvane_dist_binary($<TARGET_FILE:orvane> orvane.exe Tools TRUE orvane)
# The DLL is linked against the MinGW runtime; clients need those DLLs beside it.
foreach(dll ${ORVANE_MINGW_RUNTIME_DLLS})
  get_filename_component(name ${dll} NAME)
  orvane_dist_binary(${dll} ${name} Runtime FALSE ${dll})
endforeach()
get_property(ORVANE_DIST_FILES GLOBAL PROPERTY ORVANE_DIST_FILES)
add_custom_target(orvane_dist ALL DEPENDS ${ORVANE_DIST_FILES})

# Licence texts: this project's, then each library the DLL carries inside it (cross-built from
# Debian's sources; scripts/build-win-deps keeps their texts in the prefix) and the MinGW runtime
# (GCC's runtime libraries, winpthreads).
set(ORVANE_WIN_DEPS_SOURCES ${ORVANE_WIN_DEPS_PREFIX}/share/licenses)
set(ORVANE_LICENSES
  "${PROJECT_SOURCE_DIR}/LICENSE|OrvaneSDK.txt"
  "jsoncpp/LICENSE|jsoncpp.txt"
  "mosquitto/LICENSE.txt|mosquitto.txt"
  "mosquitto/epl-v20|mosquitto-epl-v20.txt"
  "mosquitto/edl-v10|mosquitto-edl-v10.txt"
  "openssl/LICENSE.txt|openssl.txt"
  "/usr/share/doc/gcc-mingw-w64-base/copyright|gcc-runtime.txt"
  "/usr/share/doc/mingw-w64-i686-dev/copyright|mingw-w64-runtime.txt")
foreach(entry ${ORVANE_LICENSES})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 pattern)
  list(GET entry 1 name)
  if(NOT IS_ABSOLUTE "${pattern}")
    set(pattern ${ORVANE_WIN_DEPS_SOURCES}/${pattern})
  endif()
  file(GLOB found ${pattern})
  if(found)
    list(GET found 0 found)
    install(FILES ${found} DESTINATION licenses RENAME ${name} COMPONENT Documents)
  else()
    message(WARNING "licence text ${pattern} not found: the zip goes without it")
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .
  COMPONENT Documents)

set(CPACK_PACKAGE_NAME OrvaneSDK)
set(CPACK_PACKAGE_VENDOR "OrvaneSDK developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Network-communication SDK of an interactive display's PC module")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_SYSTEM_NAME win32)
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
# Every component installed so far (further interfaces included) goes into the SDK zip, but the
# debug files and the unstripped binaries.
get_cmake_property(ORVANE_COMPONENTS COMPONENTS)
list(REMOVE_ITEM ORVANE_COMPONENTS Unstripped)
set(CPACK_COMPONENTS_ALL ${ORVANE_COMPONENTS})
set(CPACK_ARCHIVE_SDK_FILE_NAME OrvaneSDK-${PROJECT_VERSION}-win32)
set(CPACK_ARCHIVE_DEBUG_FILE_NAME OrvaneSDK-${PROJECT_VERSION}-win32-debug)
include(CPack)
cpack_add_component_group(sdk)
cpack_add_component_group(debug)
foreach(component ${ORVANE_COMPONENTS})
  if(component STREQUAL "Debug")
    cpack_add_component(${component} GROUP debug)
  else()
    cpack_add_component(${component} GROUP sdk)
  endif()
endforeach()
