# Warnings for our own targets only; third-party headers come in as SYSTEM.
# -Wshadow=local is GCC's; clang (the fuzz build) does not know it.
function(tw_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor)
  # g++ 12 pairs asio's coroutine-frame operator delete with the wrong new when
  # it inlines at -O2: a false positive on every awaitable frame.
  target_compile_options(${target} PRIVATE $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-mismatched-new-delete>)
  # In a unit of several files g++ takes each of them for a header (only the
  # generated unit is its main file), so it warns on every coroutine frame that
  # holds a file-local type.
  set(unity_gnu $<AND:$<CXX_COMPILER_ID:GNU>,$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>>)
  target_compile_options(${target} PRIVATE $<${unity_gnu}:-Wno-subobject-linkage>)
endfunction()
