# 64-bit Windows with mingw-w64 (posix threads), e.g.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake ...
set(TESSARINE_MINGW_TRIPLET x86_64-w64-mingw32)
set(TESSARINE_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/windows-toolchain-common.cmake)

# Test programs run under Wine's 64-bit loader, called directly: with wine32
# installed /usr/bin/wine would pick the 32-bit one.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
