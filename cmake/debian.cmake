# The Debian packages: `./dev package`, or cpack in the build directory. One package per
# install component (cmake/install.cmake), each with its own copyright, changelog and, for the
# library, a symbols file and the ldconfig trigger (no maintainer scripts).
set(ZV_DEB_PACKAGES runtime libzvscreencapture0 dev libzvscreencapture-dev
                    programs zevora-native)

# Manual pages and changelogs are shipped compressed, without name or time in the gzip header,
# so that two builds of one source give the same bytes.
set(ZV_DEB_BUILT ${PROJECT_BINARY_DIR}/packaging/deb)
set(ZV_DEB_GZ_OUTPUTS)
function(zv_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
  set(ZV_DEB_GZ_OUTPUTS ${ZV_DEB_GZ_OUTPUTS} ${output} PARENT_SCOPE)
endfunction()
zv_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${ZV_DEB_BUILT}/changelog.gz)
foreach(program zv-remote-input zv-updater)
  zv_gzip(${PROJECT_SOURCE_DIR}/packaging/man/${program}.1 ${ZV_DEB_BUILT}/${program}.1.gz)
endforeach()
add_custom_target(zv_package_docs ALL DEPENDS ${ZV_DEB_GZ_OUTPUTS})

# The manual pages of the two programs.
foreach(program zv-remote-input zv-updater)
  if(TARGET ${program})
    install(FILES ${ZV_DEB_BUILT}/${program}.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  endif()
endforeach()
set(_zv_rest ${ZV_DEB_PACKAGES})
while(_zv_rest)
  list(POP_FRONT _zv_rest component package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${ZV_DEB_BUILT}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev programs)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_PACKAGE_NAME zevora-native)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Zevora)
set(CPACK_PACKAGE_CONTACT "Zevora native team <native@zevora.invalid>")
set(CPACK_DEBIAN_PACKAGE_SOURCE zevora-native)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Installed with DESTDIR, so that what is written at install time (the .pc file) sees /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from what the binaries really link (dpkg-shlibdeps), so the packages follow
# the code as libraries are added; the package test checks every DT_NEEDED entry against them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Shipped stripped; the dynamic symbol table (the five exports) stays.
set(CPACK_STRIP_FILES ON)

# Synopsis on the first line; the extended description below it keeps to 80 columns.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Zevora screen-capture library
libZVScreenCapture captures one display and hands its frames, NV12 at a bounded
size and rate, to a C callback of the host application.

This package holds the shared library.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The library's interface for packages built against it, and ldconfig run by trigger. The
# post-build step takes out CPack's ldconfig scripts and marks both library packages
# Multi-Arch: same.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/deb/shlibs
  ${PROJECT_SOURCE_DIR}/packaging/deb/symbols ${PROJECT_SOURCE_DIR}/packaging/deb/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb/finish_packages.cmake)

set(CPACK_DEBIAN_DEV_DESCRIPTION "Zevora screen-capture library (development files)
libZVScreenCapture captures one display and hands its frames, NV12 at a bounded
size and rate, to a C callback of the host application.

This package holds the C header, the link for the linker, the CMake package
(find_package(ZVScreenCapture)) and the pkg-config file (zv-screen-capture).")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libzvscreencapture0 (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "Zevora input helper and bundle updater
zv-remote-input injects a remote party's pointer, wheel, key and text input
under a control session, speaking framed JSON on its standard streams to the
Zevora desktop application.

zv-updater replaces the installed application bundle with a new one, with a
backup, retries, rollback and relaunch.")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
include(CPack)
