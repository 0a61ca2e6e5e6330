# Installs the public header, the library, a CMake package (find_package(OrvaneSDK CONFIG) gives
# OrvaneSDK::OrvaneSDK) and a pkg-config file; CPack makes a Debian package (Linux) or a zip
# (Windows) of the same layout.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneSDK)

target_include_directories(OrvaneSDK INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS OrvaneSDK EXPORT OrvaneSDKTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/OrvaneSDK.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
include(${CMAKE_CURRENT_LIST_DIR}/InstallCapi.cmake)
install(EXPORT OrvaneSDKTargets NAMESPACE OrvaneSDK:: DESTINATION ${ORVANE_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OrvaneSDKConfig.cmake.in
  ${CMAKE_BINARY_DIR}/OrvaneSDKConfig.cmake INSTALL_DESTINATION ${ORVANE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OrvaneSDKConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/OrvaneSDKConfig.cmake
  ${CMAKE_BINARY_DIR}/OrvaneSDKConfigVersion.cmake DESTINATION ${ORVANE_CMAKE_DIR})

set(ORVANE_PC_LIBS "-lOrvaneSDK")
configure_file(${CMAKE_CURRENT_LIST_DIR}/OrvaneSDK.pc.in ${CMAKE_BINARY_DIR}/OrvaneSDK.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/OrvaneSDK.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(WIN32 AND ORVANE_MINGW_RUNTIME_DLLS)
  # The DLL is linked against the MinGW runtime; clients need those DLLs beside it.
  install(FILES ${ORVANE_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_PACKAGE_NAME orvanesdk)
set(CPACK_PACKAGE_VENDOR "OrvaneSDK developers")
set(CPACK_PACKAGE_CONTACT "OrvaneSDK developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Network-communication SDK of an interactive display's PC module")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjsoncpp25, libmosquitto1")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
endif()
include(CPack)
