# Writes the sources of the library QuorvelChecked, one per line and relative to src/, into
# OUTPUT: the list that src/components.cmake gives the project's build, so the package compiles
# exactly the files the library is made of.
#   cmake -DROOT=<checkout> -DOUTPUT=<file> -P sources.cmake
function(quorvel_component name)
  set(QUORVEL_COMPONENT_${name} ${ARGN} PARENT_SCOPE)
endfunction()
function(quorvel_library name)
  set(QUORVEL_LIBRARY_${name} ${ARGN} PARENT_SCOPE)
endfunction()
include(${ROOT}/src/components.cmake)

set(sources "")
foreach(component IN LISTS QUORVEL_LIBRARY_QuorvelChecked)
  list(APPEND sources ${QUORVEL_COMPONENT_${component}})
endforeach()
list(JOIN sources "\n" text)
file(WRITE ${OUTPUT} "${text}\n")
