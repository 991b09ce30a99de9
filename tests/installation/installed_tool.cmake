# The installed tool runs from wherever its prefix is put: the prefix is copied to another
# directory and the copy's bin/quorvel runs with nothing on LD_LIBRARY_PATH, giving what the
# build tree's tool gives on the bundled examples, byte for byte.
# cmake -DPREFIX=<install prefix> -DBINDIR=<bin, relative> -DMOVED=<directory> -DBUILT=<tool>
#   -DEXAMPLES=<examples/> -DVERSION=<version> -P installed_tool.cmake
foreach(var PREFIX BINDIR MOVED BUILT EXAMPLES VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "installed_tool.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${MOVED})
file(COPY ${PREFIX}/ DESTINATION ${MOVED})
set(installed ${MOVED}/${BINDIR}/quorvel)
if(NOT EXISTS ${installed})
  message(FATAL_ERROR "no quorvel in ${MOVED}/${BINDIR}: the tool was not installed")
endif()

# Output of `tool args...` into `out`; a failure stops the test.
function(run_tool out tool)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${tool} ${ARGN}
    RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${tool} ${ARGN} failed (${code}):\n${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_tool(version ${installed} --version)
if(NOT version MATCHES "${VERSION}")
  message(FATAL_ERROR "the installed tool says '${version}', expected version ${VERSION}")
endif()

set(median_args median ${EXAMPLES}/ecg-360hz.txt --window 361)
set(scan_args scan ${EXAMPLES}/chloroplast-genes.tsv --position position --score gc
  --start 0 --end 154478 --circular --width 20000 --windows 40)
foreach(command median scan)
  run_tool(from_prefix ${installed} ${${command}_args})
  run_tool(from_build ${BUILT} ${${command}_args})
  if(NOT from_prefix STREQUAL from_build OR from_prefix STREQUAL "")
    message(FATAL_ERROR "quorvel ${command} from the moved prefix differs from the build's tool")
  endif()
endforeach()
message("the installed tool runs from ${MOVED} as the build's does")
