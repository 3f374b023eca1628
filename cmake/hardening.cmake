# The hardening a Debian package is expected to carry (as dpkg-buildflags gives it): checked
# string and memory functions, stack protection, and relocations resolved and made read-only at
# load time. Not for sanitizer or fuzz builds, whose runtimes replace those functions; checked
# functions need an optimised build.
if(NOT ZV_SANITIZE AND NOT ZV_FUZZ)
  add_compile_options(-fstack-protector-strong
    "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
