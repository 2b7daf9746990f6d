# 32-bit Windows with mingw-w64 (posix threads), e.g.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake ...
# Nothing built with it runs here (no 32-bit Wine), so it has no emulator.
set(TESSARINE_MINGW_TRIPLET i686-w64-mingw32)
set(TESSARINE_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/windows-toolchain-common.cmake)
