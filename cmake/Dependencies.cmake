# The one set of dependencies, for every build of the sources (src/Sources.cmake): the system
# libraries (orvane::system), JsonCpp (orvane::jsoncpp) and libmosquitto (orvane::mosquitto, with
# the OpenSSL that the SDK also calls itself for its TLS context), together orvane::dependencies; with ORVANE_BUILD_TESTS also GoogleTest (GTest::gtest,
# GTest::gmock) and, where it is built, Google Benchmark (benchmark::benchmark).
#
# A build that brings a library of its own (the fuzz targets, with JsonCpp built with their
# instrumentation) defines orvane_jsoncpp (on Linux also orvane_mosquitto), an INTERFACE or
# imported library, before including this file; it is then not looked for.
find_package(Threads REQUIRED)

add_library(orvane_system_libs INTERFACE)
add_library(orvane::system ALIAS orvane_system_libs)
target_link_libraries(orvane_system_libs INTERFACE Threads::Threads)

if(WIN32)
  # ORVANE_WIN_DEPS_PREFIX, and the find root on it, come from the toolchain (mingw-i686.cmake).
  list(APPEND CMAKE_PREFIX_PATH ${ORVANE_WIN_DEPS_PREFIX})
  target_link_libraries(orvane_system_libs INTERFACE
    iphlpapi wlanapi setupapi hid ole32 ws2_32 user32 advapi32 crypt32)
  target_compile_definitions(orvane_system_libs INTERFACE
    WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

  if(NOT TARGET orvane_jsoncpp)
    add_library(orvane_jsoncpp INTERFACE)
    find_path(ORVANE_JSONCPP_INCLUDE json/json.h PATH_SUFFIXES include include/jsoncpp REQUIRED)
    find_library(ORVANE_JSONCPP_LIB NAMES jsoncpp jsoncpp_static REQUIRED)
    target_include_directories(orvane_jsoncpp INTERFACE ${ORVANE_JSONCPP_INCLUDE})
    target_link_libraries(orvane_jsoncpp INTERFACE ${ORVANE_JSONCPP_LIB})
  endif()

  # Static OpenSSL, linked into the DLL with libmosquitto (built with TLS on).
  find_path(ORVANE_OPENSSL_INCLUDE openssl/ssl.h REQUIRED)
  find_library(ORVANE_SSL_LIB NAMES ssl REQUIRED)
  find_library(ORVANE_CRYPTO_LIB NAMES crypto REQUIRED)

  add_library(orvane_mosquitto INTERFACE)
  find_path(ORVANE_MOSQUITTO_INCLUDE mosquitto.h REQUIRED)
  find_library(ORVANE_MOSQUITTO_LIB NAMES mosquitto_static mosquitto REQUIRED)
  target_include_directories(orvane_mosquitto INTERFACE
    ${ORVANE_MOSQUITTO_INCLUDE} ${ORVANE_OPENSSL_INCLUDE})
  target_compile_definitions(orvane_mosquitto INTERFACE LIBMOSQUITTO_STATIC)
  target_link_libraries(orvane_mosquitto INTERFACE ${ORVANE_MOSQUITTO_LIB}
    ${ORVANE_SSL_LIB} ${ORVANE_CRYPTO_LIB} ws2_32 gdi32 crypt32)
else()
  find_package(PkgConfig REQUIRED)
  if(NOT TARGET orvane_jsoncpp)
    pkg_check_modules(ORVANE_JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
    add_library(orvane_jsoncpp INTERFACE)
    target_link_libraries(orvane_jsoncpp INTERFACE PkgConfig::ORVANE_JSONCPP)
  endif()
  # The SDK makes the TLS context it hands to libmosquitto itself.
  pkg_check_modules(ORVANE_OPENSSL REQUIRED IMPORTED_TARGET openssl)
  if(NOT TARGET orvane_mosquitto)
    pkg_check_modules(ORVANE_MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
    add_library(orvane_mosquitto INTERFACE)
    target_link_libraries(orvane_mosquitto INTERFACE PkgConfig::ORVANE_MOSQUITTO
      PkgConfig::ORVANE_OPENSSL)
  endif()
endif()
add_library(orvane::jsoncpp ALIAS orvane_jsoncpp)
add_library(orvane::mosquitto ALIAS orvane_mosquitto)

add_library(orvane_dependencies INTERFACE)
add_library(orvane::dependencies ALIAS orvane_dependencies)
target_link_libraries(orvane_dependencies INTERFACE orvane::system orvane::jsoncpp orvane::mosquitto)

if(ORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVANE_BUILD_TESTS AND ORVANE_BUILD_BENCHMARKS)
  # The Windows build goes without the benchmarks when Google Benchmark is not cross-built.
  if(WIN32)
    find_package(benchmark QUIET)
  else()
    find_package(benchmark REQUIRED)
  endif()
endif()
