# Shared part of the mingw-w64 toolchain files. Set TESSARINE_MINGW_TRIPLET
# before including it.
#
# Boost: Debian packages none for mingw; scripts/install-windows-deps builds
# the static libraries into a cache, one prefix per architecture and
# compiler. TESSARINE_WINDOWS_BOOST (cache variable or environment) names the
# prefix; without it, the one the script last recorded in the cache.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TESSARINE_MINGW_PROCESSOR})

set(CMAKE_C_COMPILER ${TESSARINE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARINE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSARINE_MINGW_TRIPLET}-windres)

if(NOT TESSARINE_WINDOWS_BOOST AND DEFINED ENV{TESSARINE_WINDOWS_BOOST})
  set(TESSARINE_WINDOWS_BOOST "$ENV{TESSARINE_WINDOWS_BOOST}")
endif()
if(NOT TESSARINE_WINDOWS_BOOST)
  if(DEFINED ENV{TESSARINE_WINDOWS_CACHE})
    set(_tessarine_cache "$ENV{TESSARINE_WINDOWS_CACHE}")
  else()
    set(_tessarine_cache /var/cache/tessarine-windows)
  endif()
  # Written by scripts/install-windows-deps: the prefix it built or found.
  set(_tessarine_current "${_tessarine_cache}/boost-1.74-${TESSARINE_MINGW_TRIPLET}.current")
  if(EXISTS "${_tessarine_current}")
    file(STRINGS "${_tessarine_current}" TESSARINE_WINDOWS_BOOST LIMIT_COUNT 1)
  endif()
endif()
if(NOT TESSARINE_WINDOWS_BOOST OR NOT EXISTS "${TESSARINE_WINDOWS_BOOST}/.complete")
  message(FATAL_ERROR "No Boost for ${TESSARINE_MINGW_TRIPLET}: run scripts/install-windows-deps "
    "or set TESSARINE_WINDOWS_BOOST to its prefix (now: '${TESSARINE_WINDOWS_BOOST}')")
endif()
set(TESSARINE_WINDOWS_BOOST "${TESSARINE_WINDOWS_BOOST}" CACHE PATH "Boost prefix for ${TESSARINE_MINGW_TRIPLET}")
# find_package(Boost) keeps the directories it found in the cache; after a
# change of prefix (a new compiler or build recipe) it must look again.
get_cmake_property(_tessarine_cached CACHE_VARIABLES)
foreach(_tessarine_var ${_tessarine_cached})
  if(_tessarine_var MATCHES "^(Boost|boost_[a-z_]+)_DIR$")
    string(FIND "${${_tessarine_var}}" "${TESSARINE_WINDOWS_BOOST}/" _tessarine_at)
    if(NOT _tessarine_at EQUAL 0)
      unset(${_tessarine_var} CACHE)
    endif()
  endif()
endforeach()
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSARINE_WINDOWS_BOOST)

# The cross tool chain's own root, then Boost; never the build machine's
# libraries or headers.
set(CMAKE_FIND_ROOT_PATH /usr/${TESSARINE_MINGW_TRIPLET} "${TESSARINE_WINDOWS_BOOST}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(Boost_USE_STATIC_LIBS ON)
set(Boost_USE_STATIC_RUNTIME ON)
set(Boost_USE_MULTITHREADED ON)
