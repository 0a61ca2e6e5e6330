# The Windows zips, one pair per architecture: OrvaneSDK-VERSION-win32.zip (i686) or -win64.zip
# (x86-64), each with its -debug.zip. The shipped DLL and orvane.exe are stripped copies (no
# symbol table either); the debug information each had lies in a .debug file beside it in the
# debug zip, found by debuggers through the copy's .gnu_debuglink. The MinGW runtime DLLs go
# along (stripped too), with the licence texts of everything the zip carries and a README for
# Windows users that says first which processes can load it. The zips are written again with
# their entries sorted and one time for all, so the same sources give the same bytes.
include(CMakeParseArguments)

set(ORVANE_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
# objcopy stamps the PE header with the time it runs unless told a time: the linker's, none.
set(ORVANE_OBJCOPY ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVANE_BITS 64)
  set(ORVANE_OTHER_BITS 32)
  set(ORVANE_ZIP_ARCH win64)
  set(ORVANE_OTHER_ZIP_ARCH win32)
  set(ORVANE_GCC_DLL libgcc_s_seh-1.dll)
  set(ORVANE_MINGW_DEV_PACKAGE mingw-w64-x86-64-dev)
else()
  set(ORVANE_BITS 32)
  set(ORVANE_OTHER_BITS 64)
  set(ORVANE_ZIP_ARCH win32)
  set(ORVANE_OTHER_ZIP_ARCH win64)
  set(ORVANE_GCC_DLL libgcc_s_dw2-1.dll)
  set(ORVANE_MINGW_DEV_PACKAGE mingw-w64-i686-dev)
endif()

# Makes dist/NAME (stripped, linked to dist/NAME.debug when keep_debug) from source and installs
# it into component; the debug file goes to the Debug component.
function(orvane_dist_binary source name component keep_debug depends)
  set(stripped ${ORVANE_DIST_DIR}/${name})
  if(keep_debug)
    set(debug ${ORVANE_DIST_DIR}/${name}.debug)
    add_custom_command(OUTPUT ${stripped} ${debug}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_DIST_DIR}
      COMMAND ${ORVANE_OBJCOPY} --only-keep-debug ${source} ${debug}
      COMMAND ${ORVANE_OBJCOPY} --strip-unneeded --add-gnu-debuglink=${debug} ${source} ${stripped}
      DEPENDS ${depends} VERBATIM)
    install(FILES ${debug} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Debug)
  else()
    add_custom_command(OUTPUT ${stripped}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_DIST_DIR}
      COMMAND ${ORVANE_OBJCOPY} --strip-unneeded ${source} ${stripped}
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
# (GCC's runtime libraries, winpthreads). The GCC runtime is under the GPL-3 with the runtime
# library exception: Debian keeps the GPL-3 among its common licences and the exception inside
# the copyright file of the cross compiler, from where it is cut out.
set(ORVANE_WIN_DEPS_SOURCES ${ORVANE_WIN_DEPS_PREFIX}/share/licenses)
set(ORVANE_GCC_COPYRIGHT /usr/share/doc/gcc-mingw-w64-base/copyright)
set(ORVANE_GCC_EXCEPTION ${CMAKE_BINARY_DIR}/licenses/gcc-runtime-exception.txt)
if(EXISTS ${ORVANE_GCC_COPYRIGHT})
  file(READ ${ORVANE_GCC_COPYRIGHT} text)
  set(last "requirements of the license of GCC.")
  string(FIND "${text}" "GCC RUNTIME LIBRARY EXCEPTION" begin)
  string(FIND "${text}" "${last}" end)
  if(begin GREATER_EQUAL 0 AND end GREATER begin)
    string(LENGTH "${last}" length)
    math(EXPR length "${end} + ${length} - ${begin}")
    string(SUBSTRING "${text}" ${begin} ${length} exception)
    file(WRITE ${ORVANE_GCC_EXCEPTION} "${exception}\n")
  endif()
endif()
set(ORVANE_LICENSES
  "${PROJECT_SOURCE_DIR}/LICENSE|OrvaneSDK.txt"
  "jsoncpp/LICENSE|jsoncpp.txt"
  "mosquitto/LICENSE.txt|mosquitto.txt"
  "mosquitto/epl-v20|mosquitto-epl-v20.txt"
  "mosquitto/edl-v10|mosquitto-edl-v10.txt"
  "openssl/LICENSE.txt|openssl.txt"
  "${ORVANE_GCC_COPYRIGHT}|gcc-runtime.txt"
  "/usr/share/common-licenses/GPL-3|GPL-3.txt"
  "${ORVANE_GCC_EXCEPTION}|gcc-runtime-exception.txt"
  "/usr/share/doc/${ORVANE_MINGW_DEV_PACKAGE}/copyright|mingw-w64-runtime.txt")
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
# The bill of materials of what the DLL carries: the libraries its link map names (as the prefix
# recorded them, or as the toolchain's packages are) and the runtime DLLs beside it.
set_property(TARGET OrvaneSDK APPEND PROPERTY LINK_OPTIONS
  -Wl,-Map=${CMAKE_BINARY_DIR}/OrvaneSDK.map)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVANE_BOM_PLATFORM win-x64)
else()
  set(ORVANE_BOM_PLATFORM win-x86)
endif()
set(ORVANE_BOM ${CMAKE_BINARY_DIR}/licenses/bom.cdx.json)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${ORVANE_BOM}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/bom.py windows
    ${ORVANE_BOM_PLATFORM} ${ORVANE_WIN_DEPS_PREFIX} ${CMAKE_BINARY_DIR}/OrvaneSDK.map
    ${ORVANE_BOM} ${ORVANE_MINGW_RUNTIME_DLLS}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/bom.py ${PROJECT_SOURCE_DIR}/CMakeLists.txt
    ${ORVANE_WIN_DEPS_PREFIX}/share/bom/components.jsonl OrvaneSDK
  VERBATIM)
add_custom_target(orvane_bom ALL DEPENDS ${ORVANE_BOM})
install(FILES ${ORVANE_BOM} DESTINATION licenses COMPONENT Documents)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${CMAKE_BINARY_DIR}/README.txt
  @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION . COMPONENT Documents)

set(CPACK_PACKAGE_NAME OrvaneSDK)
set(CPACK_PACKAGE_VENDOR "OrvaneSDK developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Network-communication SDK of an interactive display's PC module")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_SYSTEM_NAME ${ORVANE_ZIP_ARCH})
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
# Every component installed so far (further interfaces included) goes into the SDK zip, but the
# debug files and the unstripped binaries.
get_cmake_property(ORVANE_COMPONENTS COMPONENTS)
list(REMOVE_ITEM ORVANE_COMPONENTS Unstripped)
set(CPACK_COMPONENTS_ALL ${ORVANE_COMPONENTS})
set(CPACK_ARCHIVE_SDK_FILE_NAME OrvaneSDK-${PROJECT_VERSION}-${ORVANE_ZIP_ARCH})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME OrvaneSDK-${PROJECT_VERSION}-${ORVANE_ZIP_ARCH}-debug)
# The zips' one time: SOURCE_DATE_EPOCH when cpack runs, else when CMake ran, else the commit's.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(CPACK_ORVANE_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE CPACK_ORVANE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ReproducibleZip.cmake)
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
