# The library's sources, listed once for every build that compiles them: the libraries
# (src/CMakeLists.txt, whose objects the tests and the benchmarks link) and the fuzz targets.
# A new source file is added to its list here; the configure step names any .cpp under src/
# that no list holds. Paths are relative to this folder.
#
# After include(), ORVANE_SOURCES holds the absolute paths of the core, the seam and the
# backend of the target (Win32 when WIN32 is set, else Linux).

# Portable C++: everything the system names, and what it needs of its own.
set(ORVANE_CORE_SOURCES
  utils/AutoResetEvent.cpp
  utils/Log.cpp
  utils/Reaper.cpp
  utils/Thread.cpp
  network/AdapterEnumeration.cpp
  network/AddressHelpers.cpp
  network/DeviceInfoHelper.cpp
  network/NetworkInfo.cpp
  network/NetworkUtils.cpp
  mqtt/ConnectWatchdog.cpp
  mqtt/MQTTClient.cpp
  mqtt/MQTTServerAddress.cpp
  mqtt/MQTTWolClient.cpp
  mqtt/WolMessages.cpp
  mcu/HidDevice.cpp
  mcu/HidManager.cpp
  mcu/Mcu.cpp
  mcu/McuHandler.cpp
  mcu/McuHandlerWrap.cpp
  mcu/McuManager.cpp
  mcu/McuMsgLoop.cpp
  mcu/McuReport.cpp
  mcu/McuStartupThread.cpp
  service/BoardNetworkFold.cpp
  service/OrvaneService.cpp
  service/UsableIpAddress.cpp
  sdk/OrvaneSDK.cpp
  sdk/MonitorPacing.cpp
  sdk/OrvaneSDKImpl.cpp
  capi/CApi.cpp
  capi/NetworkList.cpp
  capi/WolSession.cpp
)

# The operating-system seam's own code, the same on both targets.
set(ORVANE_SEAM_SOURCES
  os/ChangeMarks.cpp
  os/Clock.cpp
  os/NetClassRegistry.cpp
  os/Text.cpp
  os/TlsContext.cpp
)

set(ORVANE_LINUX_BACKEND_SOURCES
  os/linux/AddressText.cpp
  os/linux/DhcpLeaseCache.cpp
  os/linux/DhcpLeases.cpp
  os/linux/FileStamp.cpp
  os/linux/HidrawWatch.cpp
  os/linux/InterfaceFacts.cpp
  os/linux/LinkList.cpp
  os/linux/LinkMirror.cpp
  os/linux/LinuxAdapterTable.cpp
  os/linux/LinuxDeviceNotifications.cpp
  os/linux/LinuxDeviceTree.cpp
  os/linux/LinuxHidBus.cpp
  os/linux/LinuxHidBusSysfs.cpp
  os/linux/LinuxLibraryLifetime.cpp
  os/linux/LinuxMessageQueue.cpp
  os/linux/LinuxNetworkChanges.cpp
  os/linux/LinuxPhysicalAdapters.cpp
  os/linux/LinuxRegistry.cpp
  os/linux/LinuxSocket.cpp
  os/linux/LinuxSystem.cpp
  os/linux/Netlink.cpp
  os/linux/Nl80211.cpp
  os/linux/RouteTable.cpp
  os/linux/LinuxTlsRoots.cpp
  os/linux/SysfsNet.cpp
  os/linux/Uevent.cpp
  os/linux/UeventSocket.cpp
)

set(ORVANE_WIN32_BACKEND_SOURCES
  os/win32/Win32AdapterTable.cpp
  os/win32/Win32DeviceNotifications.cpp
  os/win32/Win32DeviceTree.cpp
  os/win32/Win32HidBus.cpp
  os/win32/Win32LibraryLifetime.cpp
  os/win32/Win32MessageQueue.cpp
  os/win32/Win32NetworkChanges.cpp
  os/win32/Win32PhysicalAdapters.cpp
  os/win32/Win32Registry.cpp
  os/win32/Win32Socket.cpp
  os/win32/Win32System.cpp
  os/win32/Win32TlsRoots.cpp
)

if(WIN32)
  set(orvane_backend_sources ${ORVANE_WIN32_BACKEND_SOURCES})
else()
  set(orvane_backend_sources ${ORVANE_LINUX_BACKEND_SOURCES})
endif()
set(ORVANE_SOURCES)
foreach(source ${ORVANE_CORE_SOURCES} ${ORVANE_SEAM_SOURCES} ${orvane_backend_sources})
  list(APPEND ORVANE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${source})
endforeach()

# A source file that no list holds would be left out of every build without a word.
file(GLOB_RECURSE orvane_present RELATIVE ${CMAKE_CURRENT_LIST_DIR} CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set(orvane_listed ${ORVANE_CORE_SOURCES} ${ORVANE_SEAM_SOURCES}
  ${ORVANE_LINUX_BACKEND_SOURCES} ${ORVANE_WIN32_BACKEND_SOURCES})
list(REMOVE_ITEM orvane_present ${orvane_listed})
if(orvane_present)
  list(JOIN orvane_present ", " orvane_unlisted)
  message(FATAL_ERROR "src/Sources.cmake lists no build for: ${orvane_unlisted}")
endif()
unset(orvane_backend_sources)
unset(orvane_present)
unset(orvane_listed)
