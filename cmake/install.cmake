# What `cmake --install` and the Debian packages put on a machine: the two programs, the capture
# library with its SONAME, its header, a CMake package and a pkg-config file. The build tree
# keeps its own layout (build/<preset>/bin, build/<preset>/lib).
#
# Install components, one Debian package each:
#   runtime   libzvscreencapture0      the shared library (named after its SONAME)
#   dev       libzvscreencapture-dev   header, unversioned link, CMake package, .pc
#   programs  zevora-native            zv-remote-input, zv-updater, manual pages, protocol docs
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Libraries go to the multiarch directory where the toolchain has one (Debian's
# lib/x86_64-linux-gnu), so that packages of several architectures can be installed side by side.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(ZV_LIBDIR_DEFAULT lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(ZV_LIBDIR_DEFAULT ${CMAKE_INSTALL_LIBDIR})
endif()
set(ZV_INSTALL_LIBDIR ${ZV_LIBDIR_DEFAULT} CACHE STRING
  "Directory below the install prefix for the library, its CMake package and its .pc file")
set(ZV_LIBDIR ${ZV_INSTALL_LIBDIR})
set(ZV_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})

# libZVScreenCapture.so -> .so.0 -> .so.<version>. SONAME 0: the five functions and their
# types are the ABI, and a change to them gets a new SONAME.
set_target_properties(ZVScreenCapture PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION 0)

foreach(program zv-remote-input zv-updater)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/protocol.md ${PROJECT_SOURCE_DIR}/docs/protocol.schema.json
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zevora-native COMPONENT programs)
install(TARGETS ZVScreenCapture
  LIBRARY DESTINATION ${ZV_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/screen-capture/include/zv_screen_capture.h
  DESTINATION ${ZV_INCLUDEDIR} COMPONENT dev)

# find_package(ZVScreenCapture) -> ZVScreenCapture::ZVScreenCapture. The imported target is
# written by hand: the library's build-tree usage (object library, platform layer) is none of
# a consumer's business, and its runtime dependencies travel in its DT_NEEDED entries. The file
# finds its prefix from where it lies, so it serves any prefix and any unpacked root.
set(ZV_CMAKE_PACKAGE_DIR ${ZV_LIBDIR}/cmake/ZVScreenCapture)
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
  DESTINATION ${ZV_CMAKE_PACKAGE_DIR} COMPONENT dev)

# The .pc file names the prefix it is installed to, written when it is installed: pkg-config
# gives plain paths, and a tree unpacked elsewhere is reached the standard way, through
# PKG_CONFIG_SYSROOT_DIR (or --define-variable=prefix=...).
install(CODE "
  set(ZV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  string(REGEX REPLACE \"(.)/+$\" \"\\\\1\" ZV_PC_PREFIX \"\${ZV_PC_PREFIX}\")
  set(ZV_LIBDIR \"${ZV_LIBDIR}\")
  set(ZV_INCLUDEDIR \"${ZV_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/zv-screen-capture.pc.in\"
    \"${PROJECT_BINARY_DIR}/packaging/zv-screen-capture.pc\" @ONLY)
  " COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/packaging/zv-screen-capture.pc
  DESTINATION ${ZV_LIBDIR}/pkgconfig COMPONENT dev)

include(cmake/debian.cmake)
