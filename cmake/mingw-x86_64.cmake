# Cross toolchain for the 64-bit Windows build (MinGW-w64 x86-64, posix thread model).
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake ...
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(ORVANE_WIN_DEPS_NAME windows-x64-deps)
set(ORVANE_MINGW_RUNTIME_NAMES libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
