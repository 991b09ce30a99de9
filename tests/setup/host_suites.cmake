# Configures one build tree three times: as a machine with the host suites' interpreters
# (python3, R, Rscript), as one where they are not installed yet (the "not found" cached, as
# the README's first command leaves it), and as one where they have been installed since. The
# last must register exactly the tests of the first; the middle one must have left the host
# suites out, or nothing was shown.
# cmake -DSOURCE=<tree> -DWORK=<dir> -DGENERATOR=<generator> -DMAKE_PROGRAM=<make>
#   -DCC=<c compiler> -DCXX=<c++ compiler> -P host_suites.cmake
cmake_minimum_required(VERSION 3.21)
foreach(var SOURCE WORK GENERATOR CC CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "host_suites.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
set(build ${WORK}/build)

function(configure)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G ${GENERATOR}
      -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
      -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCHMARKS=OFF ${ARGN}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "configure ${ARGN} failed:\n${out}")
  endif()
  set(configure_output "${out}" PARENT_SCOPE)
endfunction()

# The names of the tests the build tree registers (a GoogleTest program not built yet counts
# as one test).
function(registered out)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N --show-only=json-v1
    WORKING_DIRECTORY ${build} RESULT_VARIABLE code OUTPUT_VARIABLE listing ERROR_QUIET)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "ctest -N failed in ${build}")
  endif()
  string(JSON count LENGTH "${listing}" tests)
  set(names "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(k RANGE ${last})
      string(JSON name GET "${listing}" tests ${k} name)
      list(APPEND names ${name})
    endforeach()
  endif()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Every directory where a configure could find one of the interpreters: ignoring them is how
# this machine looks before they are installed.
set(hidden "")
string(REPLACE ":" ";" path "$ENV{PATH}")
foreach(dir IN LISTS path ITEMS /usr/bin /bin /usr/local/bin)
  foreach(program python3 R Rscript)
    if(dir AND EXISTS "${dir}/${program}")
      list(APPEND hidden ${dir})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES hidden)
# The compilers and every other program stay as the first configure cached them; only the
# interpreters are looked for again, and cannot be found.
file(WRITE ${WORK}/not_installed.cmake "set(CMAKE_IGNORE_PATH \"${hidden}\" CACHE PATH \"\" FORCE)\n")
foreach(var QUORVEL_PYTHON QUORVEL_R QUORVEL_RSCRIPT)
  file(APPEND ${WORK}/not_installed.cmake "set(${var} ${var}-NOTFOUND CACHE FILEPATH \"\" FORCE)\n")
endforeach()

configure()
registered(with_interpreters)

configure(-C ${WORK}/not_installed.cmake)
set(hidden_output "${configure_output}")
registered(without_interpreters)

configure(-UCMAKE_IGNORE_PATH)
registered(installed_since)

list(LENGTH with_interpreters n_with)
list(LENGTH without_interpreters n_without)
list(LENGTH installed_since n_since)
message("registered: ${n_with} with the interpreters, ${n_without} before they were "
  "installed, ${n_since} once installed since")

set(left_out ${with_interpreters})
list(REMOVE_ITEM left_out ${without_interpreters})
foreach(suite python.pytest tool.Median r.testthat)
  if(suite IN_LIST with_interpreters AND NOT suite IN_LIST left_out)
    message(FATAL_ERROR "${suite} was registered with its interpreter hidden (${hidden}): "
      "the test shows nothing")
  endif()
endforeach()
foreach(warning "No python3" "No R")
  if(NOT hidden_output MATCHES "${warning}")
    message(FATAL_ERROR "The configure without interpreters left the host suites out without "
      "saying so (no \"${warning}\"):\n${hidden_output}")
  endif()
endforeach()
if(NOT installed_since STREQUAL with_interpreters)
  set(missing ${with_interpreters})
  list(REMOVE_ITEM missing ${installed_since})
  message(FATAL_ERROR "Once the interpreters are there, the build tree configured before "
    "registers ${n_since} tests, a fresh configure ${n_with}; left out: ${missing}")
endif()
