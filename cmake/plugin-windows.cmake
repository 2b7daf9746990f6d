# tessarine_plugin(<target> <exports>)
# A DLL that exports exactly the names of its module-definition file
# <exports> (the Windows counterpart of the version script). Named as
# Windows knows it: TessarineKSP.dll, not libTessarineKSP.dll.
function(tessarine_plugin target exports)
  target_sources(${target} PRIVATE ${exports})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    LINK_DEPENDS ${exports})
  # 32-bit __stdcall names carry an @<bytes> suffix; the export table lists
  # them undecorated.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,--kill-at)
  endif()
endfunction()
