# tessarine_plugin(<target> <version-script>)
# A shared library that exports only the symbols its version script names;
# the static Boost and common code inside stay private to it.
function(tessarine_plugin target version_script)
  set_target_properties(${target} PROPERTIES
    LINK_DEPENDS ${version_script})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${version_script}
    -Wl,--exclude-libs,ALL
    -Wl,--no-undefined
    -Wl,-z,defs)
endfunction()
