# What `cmake --install` and the Debian package put on a machine: the two programs, the capture
# library with its SONAME, its header, a CMake package and a pkg-config file. The build tree
# keeps its own layout (build/<preset>/bin, build/<preset>/lib).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# libZVScreenCapture.so -> .so.0 -> .so.<version>. SONAME 0: the five functions and their
# types are the ABI, and a change to them gets a new SONAME.
set_target_properties(ZVScreenCapture PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION 0)

foreach(program zv-remote-input zv-updater)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(TARGETS ZVScreenCapture LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/screen-capture/include/zv_screen_capture.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(ZVScreenCapture) -> ZVScreenCapture::ZVScreenCapture. The imported target is
# written by hand: the library's build-tree usage (object library, platform layer) is none of
# a consumer's business, and its runtime dependencies travel in its DT_NEEDED entries.
set(ZV_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZVScreenCapture)
set(ZV_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(ZV_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/packaging/ZVScreenCaptureConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/ZVScreenCaptureConfig.cmake
  INSTALL_DESTINATION ${ZV_CMAKE_PACKAGE_DIR}
  PATH_VARS ZV_LIBDIR ZV_INCLUDEDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/packaging/ZVScreenCaptureConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/packaging/ZVScreenCaptureConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/ZVScreenCaptureConfigVersion.cmake
  DESTINATION ${ZV_CMAKE_PACKAGE_DIR})

# The .pc file finds its prefix from where it lies, so one file serves every install prefix
# (a scratch prefix, /usr/local, the package's /usr).
file(RELATIVE_PATH ZV_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ZV_PC_TO_PREFIX "${ZV_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/zv-screen-capture.pc.in
  ${PROJECT_BINARY_DIR}/packaging/zv-screen-capture.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/zv-screen-capture.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian package: `./dev package`, or cpack in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zevora-native)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Zevora)
set(CPACK_PACKAGE_CONTACT "Zevora native team <native@zevora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Zevora native components: input helper, screen-capture library, bundle updater")
set(CPACK_PACKAGE_DESCRIPTION
  "zv-remote-input injects a remote party's input under a control session (framed JSON on\n\
stdin/stdout); libZVScreenCapture captures one display and hands NV12 frames to a C callback;\n\
zv-updater replaces an installed application bundle with backup, rollback and relaunch.\n\
Includes the library's header, CMake package and pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from what the binaries really link (dpkg-shlibdeps), so the package follows
# the code as libraries are added; the package test checks every DT_NEEDED entry against them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file and the ldconfig trigger, as for any shared library in /usr/lib.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Shipped stripped; the dynamic symbol table (the five exports) stays.
set(CPACK_STRIP_FILES ON)
include(CPack)
