# Cross toolchain for the 32-bit Windows build (MinGW-w64 i686, posix thread model).
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake ...
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ORVANE_MINGW_TRIPLE i686-w64-mingw32)
set(ORVANE_WIN_DEPS_NAME windows-deps)
set(ORVANE_MINGW_RUNTIME_NAMES libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
