# Installs the public headers, the library, a CMake package (find_package(OrvaneSDK CONFIG) gives
# OrvaneSDK::OrvaneSDK), a pkg-config file and the orvane program, in components:
#   Runtime      the shared library (on Windows with the MinGW runtime DLLs it needs)
#   Development  headers, .so link or import library, CMake package, pkg-config file
#   Tools        orvane and its manual page
#   Licenses     (Windows) the licence texts of everything the zip carries
#   Debug        (Windows) the debug information split off the shipped binaries
# The Debian packages (debian/) split the same installation; on Windows CPack makes the zips.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneSDK)

# The public header needs C++11; a client's own, higher level is its own business.
target_compile_features(OrvaneSDK INTERFACE cxx_std_11)
target_include_directories(OrvaneSDK INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# On Windows the DLL and orvane.exe are installed as stripped copies (WindowsDistribution.cmake);
# the linked files stay in the build tree.
if(WIN32)
  set(ORVANE_BINARIES COMPONENT Unstripped EXCLUDE_FROM_ALL)
  set(ORVANE_TOOL_BINARY ${ORVANE_BINARIES})
else()
  set(ORVANE_BINARIES COMPONENT Runtime)
  set(ORVANE_TOOL_BINARY COMPONENT Tools)
endif()
install(TARGETS OrvaneSDK EXPORT OrvaneSDKTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ${ORVANE_BINARIES}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
# Every public header of include/, as it lies there.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development)
install(EXPORT OrvaneSDKTargets NAMESPACE OrvaneSDK:: DESTINATION ${ORVANE_CMAKE_DIR}
  COMPONENT Development)

# The package config itself refuses a consumer of the other pointer size, naming the package
# that fits; the version file leaves that to it (a version file's refusal only lists the file).
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVANE_OTHER_ARCH_PACKAGE "the 32-bit SDK, OrvaneSDK-${PROJECT_VERSION}-win32.zip")
elseif(WIN32)
  set(ORVANE_OTHER_ARCH_PACKAGE "the 64-bit SDK, OrvaneSDK-${PROJECT_VERSION}-win64.zip")
else()
  set(ORVANE_OTHER_ARCH_PACKAGE "a build of OrvaneSDK for that architecture")
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OrvaneSDKConfig.cmake.in
  ${CMAKE_BINARY_DIR}/OrvaneSDKConfig.cmake INSTALL_DESTINATION ${ORVANE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OrvaneSDKConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/OrvaneSDKConfig.cmake
  ${CMAKE_BINARY_DIR}/OrvaneSDKConfigVersion.cmake DESTINATION ${ORVANE_CMAKE_DIR}
  COMPONENT Development)

# The pkg-config file names its prefix where the tree is installed by a package (/usr); the
# Windows zip is unpacked anywhere, so there it finds its prefix from where it lies. Elsewhere
# `pkg-config --define-prefix` relocates a moved tree.
if(WIN32 AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH _up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(ORVANE_PC_PREFIX "\${pcfiledir}/${_up}")
else()
  set(ORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/OrvaneSDK.pc.in ${CMAKE_BINARY_DIR}/OrvaneSDK.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/OrvaneSDK.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)

install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ${ORVANE_TOOL_BINARY})

# Further public interfaces install their own pieces here.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/InstallCapi.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/InstallCapi.cmake)
endif()

if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/orvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT Tools)
  # Debian's own tools (debian/) package the Linux installation.
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/WindowsDistribution.cmake)
