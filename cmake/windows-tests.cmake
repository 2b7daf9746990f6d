# Test prerequisites of the Windows (mingw-w64) build, included from
# tests/CMakeLists.txt.

# GoogleTest from Debian's source package (googletest), built with the cross
# compiler like our own code. Its sources are not ours to hold to -Werror.
set(TESSARINE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS ${TESSARINE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${TESSARINE_GOOGLETEST_SOURCE} (Debian package googletest)")
endif()
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
get_directory_property(_tessarine_options COMPILE_OPTIONS)
set(_tessarine_gtest_options ${_tessarine_options})
list(REMOVE_ITEM _tessarine_gtest_options -Werror)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_tessarine_gtest_options}")
add_subdirectory(${TESSARINE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_tessarine_options}")
foreach(_tessarine_gtest gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${_tessarine_gtest})
    add_library(GTest::${_tessarine_gtest} ALIAS ${_tessarine_gtest})
  endif()
endforeach()

# Debian has no OpenSSL for mingw: the tests that need it (the stand-in local
# server's keys, signature checks) run on Linux only.
find_package(OpenSSL QUIET)

# The test programs run under Wine (the toolchain's emulator). Listing their
# tests while building would start Wine inside ninja; ctest lists them when it
# runs, after scripts/test-windows has started Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
