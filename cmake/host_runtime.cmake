# An interpreter (python3, Rscript) that loads a module built with the address sanitizer
# needs the sanitizer's runtime loaded first; QUORVEL_HOST_ENVIRONMENT holds what to set.
set(QUORVEL_HOST_ENVIRONMENT "")
if(QUORVEL_SANITIZE MATCHES "address")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE _quorvel_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The runtime intercepts __cxa_throw and must find the real one when it starts: an
  # interpreter that is not C++ (python3) loads libstdc++ only later, with the library, and the
  # first exception thrown inside it would abort. So libstdc++ is loaded first as well.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6
    OUTPUT_VARIABLE _quorvel_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The interpreters' own allocations are not ours to judge: leaks are not reported there.
  list(APPEND QUORVEL_HOST_ENVIRONMENT "LD_PRELOAD=${_quorvel_asan} ${_quorvel_libstdcxx}"
    "ASAN_OPTIONS=detect_leaks=0")
elseif(QUORVEL_SANITIZE MATCHES "thread")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
    OUTPUT_VARIABLE _quorvel_tsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND QUORVEL_HOST_ENVIRONMENT "LD_PRELOAD=${_quorvel_tsan}")
endif()
