# The demangled names the shared library may export, as regular expressions.
set(ORVANE_PUBLIC_API_PATTERNS
  "^OrvaneSDK::(OrvaneSDK|~OrvaneSDK|RegisterNetworkNotify|GetNetworkInfos|SetMQTTParam|SetWakeOnLanState|GetWakeOnLanState|GetWakeOnLanMac)(\\[abi:[a-z0-9]+\\])?\\("
  "^NetworkUtils::"
  "^NetworkInfo::"
  "^NetworkInfoList::"
  "^DeviceInfo::"
  "^SetOrvaneSDKLogCallback\\("
)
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
  set(bad "")
  foreach(sym ${symbols})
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
  if(bad)
    string(REPLACE ";" "\n  " text "${bad}")
    message(SEND_ERROR "exports outside the public API:\n  ${text}")
  endif()
endfunction()
