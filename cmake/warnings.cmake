add_compile_options(-Wall -Wextra -Wpedantic)
if(ZV_WERROR)
  add_compile_options(-Werror)
endif()
