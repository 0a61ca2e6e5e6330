cmake_policy(VERSION 3.24)
# The demangled names the shared library may export, as regular expressions.
set(ORVANE_PUBLIC_API_PATTERNS
  "^OrvaneSDK::(OrvaneSDK|~OrvaneSDK|RegisterNetworkNotify|GetNetworkInfos|SetMQTTParam|SetWakeOnLanState|GetWakeOnLanState|GetWakeOnLanMac)(\\[abi:[a-z0-9]+\\])?\\("
  "^NetworkUtils::"
  "^NetworkInfo::"
  "^NetworkInfoList::"
  "^DeviceInfo::"
  "^SetOrvaneSDKLogCallback\\("
)
# The C interface: exactly the names of the .def file, undecorated (in the .so, in the version
# node of the interface version that added each: ORVANE_C_1, ORVANE_C_2, ...).
set(ORVANE_C_API_DEF ${CMAKE_CURRENT_LIST_DIR}/../../src/capi/OrvaneSDK.def)
# What must be there whatever else lands.
set(ORVANE_REQUIRED_EXPORTS
  "SetOrvaneSDKLogCallback"
  "NetworkUtils::IsValidIpAddr"
  "NetworkUtils::GetNetworkInfo"
  "NetworkInfo::operator=="
  "DeviceInfo::Print"
  "NetworkUtils::GetNetworks"
  "OrvaneSDK::OrvaneSDK"
  "OrvaneSDK::~OrvaneSDK"
  "OrvaneSDK::RegisterNetworkNotify"
  "OrvaneSDK::GetNetworkInfos"
)

function(orvane_check_exports symbols)
  file(STRINGS ${ORVANE_C_API_DEF} def_lines REGEX "^    orvane_[a-z_]+$")
  set(c_names "")
  foreach(line ${def_lines})
    string(STRIP "${line}" name)
    list(APPEND c_names "${name}")
  endforeach()
  set(c_exported "")
  set(bad "")
  foreach(sym ${symbols})
    if(sym MATCHES "^(orvane_[a-z_]+)(@@ORVANE_C_[0-9]+)?$" AND CMAKE_MATCH_1 IN_LIST c_names)
      list(APPEND c_exported "${CMAKE_MATCH_1}")
      continue()
    endif()
    set(ok FALSE)
    foreach(pattern ${ORVANE_PUBLIC_API_PATTERNS})
      if(sym MATCHES "${pattern}")
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      list(APPEND bad "${sym}")
    endif()
  endforeach()
  foreach(req ${ORVANE_REQUIRED_EXPORTS})
    set(found FALSE)
    foreach(sym ${symbols})
      string(FIND "${sym}" "${req}" at)
      if(at EQUAL 0)
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found)
      message(SEND_ERROR "missing export: ${req}")
    endif()
  endforeach()
  foreach(name ${c_names})
    if(NOT name IN_LIST c_exported)
      message(SEND_ERROR "missing export of the C interface: ${name}")
    endif()
  endforeach()
  if(bad)
    string(REPLACE ";" "\n  " text "${bad}")
    message(SEND_ERROR "exports outside the public API:\n  ${text}")
  endif()
endfunction()
