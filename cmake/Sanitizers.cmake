if(TARNWICK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TARNWICK_FUZZ)
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # clang 14 with libstdc++: asio looks for <experimental/coroutine> and finds no
  # co_await support, and -fsanitize=function cannot compile coroutines at all.
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
  add_compile_options(-fno-sanitize=function)
endif()
