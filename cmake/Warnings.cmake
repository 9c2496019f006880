# Warnings for our own targets only; third-party headers come in as SYSTEM.
# -Wshadow=local is GCC's; clang (the fuzz build) does not know it.
function(tw_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor)
endfunction()
