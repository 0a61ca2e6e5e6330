# What both MinGW-w64 toolchains (posix thread model) share; mingw-i686.cmake and
# mingw-x86_64.cmake set ORVANE_MINGW_TRIPLE, ORVANE_WIN_DEPS_NAME and ORVANE_MINGW_RUNTIME_NAMES
# first. The posix thread model is required: std::thread/std::mutex come from winpthreads.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLE}-windres)

# Cross-built third-party libraries (scripts/build-win-deps). Anchored on this
# file rather than CMAKE_SOURCE_DIR so that sub-builds and try_compile projects
# find the same prefix as the main project.
if(NOT ORVANE_WIN_DEPS_PREFIX)
  if(DEFINED ENV{ORVANE_WIN_DEPS_PREFIX})
    set(ORVANE_WIN_DEPS_PREFIX "$ENV{ORVANE_WIN_DEPS_PREFIX}")
  else()
    get_filename_component(ORVANE_WIN_DEPS_PREFIX
      "${CMAKE_CURRENT_LIST_DIR}/../build/${ORVANE_WIN_DEPS_NAME}/prefix" ABSOLUTE)
  endif()
endif()
set(ORVANE_WIN_DEPS_PREFIX "${ORVANE_WIN_DEPS_PREFIX}" CACHE PATH
  "Prefix holding the cross-built Windows dependencies")

set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_TRIPLE} "${ORVANE_WIN_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WIN_DEPS_PREFIX)

# The runtime is linked dynamically (the SDK ships these DLLs), so programs
# run under Wine need them on WINEPATH; scripts/wine-run adds them itself.
# ORVANE_MINGW_RUNTIME_DLLS holds their full paths, for installing next to the SDK DLL.
if(NOT ORVANE_MINGW_RUNTIME_DLLS)
  set(_dlls "")
  foreach(_dll ${ORVANE_MINGW_RUNTIME_NAMES})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
      OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
      message(FATAL_ERROR "MinGW runtime ${_dll} not found (is ${CMAKE_CXX_COMPILER} installed?)")
    endif()
    get_filename_component(_path "${_path}" REALPATH)
    list(APPEND _dlls "${_path}")
  endforeach()
  set(ORVANE_MINGW_RUNTIME_DLLS "${_dlls}" CACHE INTERNAL "MinGW runtime DLLs")
  unset(_dlls)
  unset(_path)
endif()
