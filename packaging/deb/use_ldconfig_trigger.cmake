# Run by cpack after it wrote the packages (CPACK_POST_BUILD_SCRIPTS). CPack gives any package
# with a library in /usr/lib a postinst and a postrm that only call ldconfig, and offers no way
# to leave them out; the library package carries the ldconfig trigger instead, so those two
# scripts are taken out again and the package is rebuilt from its unpacked tree unchanged
# otherwise.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^libzvscreencapture0_")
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
      # Only CPack's own script goes: anything else in it would be a script of ours.
      string(REGEX REPLACE "#![^\n]*\n|set -e\n|ldconfig\n|\n" "" rest "${body}")
      if(NOT rest STREQUAL "" AND NOT rest MATCHES "^(if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|fi|[ \t]+)*$")
        message(FATAL_ERROR "${deb}: unexpected ${script}:\n${body}")
      endif()
      file(REMOVE "${path}")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${deb}"
    OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -b ${tree} failed")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
