# Third-party libraries and system libraries, as imported targets:
#   orvane::threads, orvane::system, orvane::jsoncpp, orvane::mosquitto (with the OpenSSL it
#   uses), and GTest for tests.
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

  add_library(orvane_jsoncpp INTERFACE)
  find_path(ORVANE_JSONCPP_INCLUDE json/json.h PATH_SUFFIXES include include/jsoncpp REQUIRED)
  find_library(ORVANE_JSONCPP_LIB NAMES jsoncpp jsoncpp_static REQUIRED)
  target_include_directories(orvane_jsoncpp INTERFACE ${ORVANE_JSONCPP_INCLUDE})
  target_link_libraries(orvane_jsoncpp INTERFACE ${ORVANE_JSONCPP_LIB})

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
  pkg_check_modules(ORVANE_JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
  pkg_check_modules(ORVANE_MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
  # The SDK makes the TLS context it hands to libmosquitto itself.
  pkg_check_modules(ORVANE_OPENSSL REQUIRED IMPORTED_TARGET openssl)
  add_library(orvane_jsoncpp INTERFACE)
  target_link_libraries(orvane_jsoncpp INTERFACE PkgConfig::ORVANE_JSONCPP)
  add_library(orvane_mosquitto INTERFACE)
  target_link_libraries(orvane_mosquitto INTERFACE PkgConfig::ORVANE_MOSQUITTO
    PkgConfig::ORVANE_OPENSSL)
endif()
add_library(orvane::jsoncpp ALIAS orvane_jsoncpp)
add_library(orvane::mosquitto ALIAS orvane_mosquitto)
