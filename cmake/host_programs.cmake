# How the host suites (the tool's scripts, the Python package, the R package) find their
# interpreters, and what they register when one lacks something.

# Finds a host program into the cache variable `var`, preferring the HINTS directories. A value
# that names no file (the "not found" that a configure made before the interpreter was
# installed, or a path that is gone) is looked up again at every configure, so installing the
# interpreter and configuring again brings its tests in; a value that names a file is kept.
function(quorvel_find_host_program var)
  cmake_parse_arguments(arg "" "DOC" "NAMES;HINTS" ${ARGN})
  if(DEFINED CACHE{${var}} AND NOT EXISTS "${${var}}")
    if(${var})
      message(WARNING "${var} = '${${var}}' names no file: looking for ${arg_NAMES} again")
    endif()
    unset(${var} CACHE)
  endif()
  find_program(${var} NAMES ${arg_NAMES} HINTS ${arg_HINTS} DOC "${arg_DOC}")
endfunction()

# The Python modules among the arguments after `python` that it cannot import, into `out` as
# one text ("numpy, pytest"; empty when all are there).
function(quorvel_python_lacks out python)
  execute_process(COMMAND ${python} -c [[
import importlib, sys
missing = []
for name in sys.argv[1:]:
    try:
        importlib.import_module(name)
    except Exception:
        missing.append(name)
print(", ".join(missing))
]] ${ARGN}
    RESULT_VARIABLE code OUTPUT_VARIABLE missing ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT code EQUAL 0)
    list(JOIN ARGN ", " missing)
  endif()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

# Stands in for a test whose interpreter is here but lacks something it needs: the test fails
# with the reason, so the lack shows as a failure and never as a test left out.
function(quorvel_unavailable_test name reason)
  message(WARNING "${name} cannot run here: ${reason}. It is registered as a test that fails "
    "until that is installed (sh deps/install.sh test) and the build configured again.")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} "-DREASON=${name} cannot run here: ${reason}"
      -P ${PROJECT_SOURCE_DIR}/cmake/unavailable_test.cmake)
endfunction()
