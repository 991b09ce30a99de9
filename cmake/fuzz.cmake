# QUORVEL_FUZZ=ON builds the libFuzzer targets in fuzz/ (clang only). The library's objects
# are instrumented for coverage and for the address and undefined-behaviour sanitizers; the
# fuzz targets add the fuzzer's own main. Use a build directory of its own.
option(QUORVEL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(QUORVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVEL_FUZZ needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(QUORVEL_SANITIZE)
    message(FATAL_ERROR "QUORVEL_FUZZ brings its own sanitizers; leave QUORVEL_SANITIZE empty")
  endif()
  set(_quorvel_fuzz_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(-fsanitize=fuzzer-no-link ${_quorvel_fuzz_san} -g)
  add_link_options(${_quorvel_fuzz_san})
endif()
