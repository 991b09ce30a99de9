# The version is set once, in project(Quorvel VERSION ...) of the top CMakeLists.txt: the
# libraries, the tool, the CMake package, quorvel.pc and the R package's compiled core read it
# from there. The files that their own tools read before any build carry a copy; each copy must
# say the same, so that a release moves them all.
# cmake -DROOT=<source tree> -DVERSION=<the project's version> -P version.cmake
cmake_minimum_required(VERSION 3.21)
foreach(var ROOT VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "version.cmake needs -D${var}=...")
  endif()
endforeach()

set(wrong "")
# The first group of `regex` in the file ROOT/`file` must be `expected`.
function(expect file regex expected)
  file(STRINGS ${ROOT}/${file} lines REGEX "${regex}")
  set(line "")
  if(lines)
    list(GET lines 0 line)
  endif()
  if(line MATCHES "${regex}" AND CMAKE_MATCH_1 STREQUAL expected)
    return()
  endif()
  set(found "nothing that matches ${regex}")
  if(line MATCHES "${regex}")
    set(found "${CMAKE_MATCH_1}")
  endif()
  set(wrong "${wrong}\n  ${file}: ${found}, expected ${expected}" PARENT_SCOPE)
endfunction()

string(REGEX MATCH "^[0-9]+\\.[0-9]+" major_minor "${VERSION}")
expect(python/pyproject.toml "^version = \"([^\"]*)\"" ${VERSION})
expect(python/quorvel/__init__.py "^__version__ = \"([^\"]*)\"" ${VERSION})
expect(R/DESCRIPTION "^Version: *([^ ]*)" ${VERSION})
expect(README.md "find_package\\(Quorvel ([0-9.]+) " ${major_minor})
expect(CHANGELOG.md "^## (${VERSION})$" ${VERSION})

if(wrong)
  message(FATAL_ERROR "CMakeLists.txt sets version ${VERSION}; its copies say otherwise:${wrong}")
endif()
message("every copy says ${VERSION}")
