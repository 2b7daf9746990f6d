# The programs and DLLs of the Windows tree, all built into one folder (bin/
# of the build tree): Windows looks for a DLL loaded by its file name in the
# program's own folder first, so each test program there loads the DLL just
# built, with no copy that could be left behind.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# A DLL is a runtime file; only a MODULE library would be a library file.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

function(_tessarine_binaries_in dir lines_var)
  set(lines "${${lines_var}}")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      string(APPEND lines "${type}\t$<TARGET_FILE:${target}>\n")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    _tessarine_binaries_in(${subdir} lines)
  endforeach()
  set(${lines_var} "${lines}" PARENT_SCOPE)
endfunction()

# tessarine_list_windows_binaries(<file>)
# Writes <file> when the build is generated: one line per program and DLL of
# the tree, "<target type><TAB><the target's own file>". scripts/build-windows
# takes the deliverables from these paths, and scripts/check-windows-copies
# compares every DLL and program beside a program with them. Call it after
# every target is defined.
function(tessarine_list_windows_binaries file)
  set(lines "")
  _tessarine_binaries_in(${CMAKE_SOURCE_DIR} lines)
  file(GENERATE OUTPUT ${file} CONTENT "${lines}")
endfunction()
