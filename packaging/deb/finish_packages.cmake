# Run by cpack after it wrote the packages (CPACK_POST_BUILD_SCRIPTS), for what CPack 3.25
# cannot express:
#  - it gives any package with a library in /usr/lib a postinst and a postrm that only call
#    ldconfig, and offers no way to leave them out; the library package carries the ldconfig
#    trigger instead, so those two scripts are taken out again;
#  - it has no Multi-Arch field; the library and its -dev package install side by side with
#    those of other architectures (everything architecture-specific is in the multiarch
#    directory), so both are "Multi-Arch: same".
# Each such package is rebuilt from its unpacked tree, unchanged otherwise.
set(multiarch_same libzvscreencapture0 libzvscreencapture-dev)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  string(REGEX REPLACE "_.*" "" package "${name}")
  if(NOT package IN_LIST multiarch_same)
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" body)
      # Only CPack's own ldconfig script goes: anything else in it would be a script of ours.
      string(REGEX REPLACE "#![^\n]*\n|set -e\n|ldconfig\n|\n" "" rest "${body}")
      if(NOT rest MATCHES "^(if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|fi|[ \t]+)*$")
        message(FATAL_ERROR "${deb}: unexpected ${script}:\n${body}")
      endif()
      file(REMOVE "${path}")
    endif()
  endforeach()
  file(READ "${tree}/DEBIAN/control" control)
  if(NOT control MATCHES "\nMulti-Arch:")
    string(REGEX REPLACE "(Architecture: [^\n]*\n)" "\\1Multi-Arch: same\n" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${deb}"
    OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -b ${tree} failed")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
