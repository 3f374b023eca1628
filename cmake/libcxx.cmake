# The clang + libc++ build, the closest these machines come to the Mac's C++ library.
# Debian's GoogleTest is built against libstdc++, so the tests get their own copy from its
# sources; Google Benchmark has none and the benchmarks are left out of this build.
if(NOT ZV_LIBCXX)
  return()
endif()
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-stdlib=libc++>)
add_link_options($<$<LINK_LANGUAGE:CXX>:-stdlib=libc++>)
include_directories(BEFORE SYSTEM ${CMAKE_CURRENT_LIST_DIR}/libcxx)
