# Runs the README's commands for a user-prefix install as they are written: the shell block
# whose comment line holds MARKER, from that line on, with sh -e, in a directory laid out as
# the repository's root (build/release is this build, tests/ the sources' tests/), with HOME a
# fresh directory and none of the search paths that the block sets already set.
# cmake -DREADME=<README.md> -DMARKER=<text> -DSOURCE=<source tree> -DBUILD=<build tree>
#   -DWORK=<directory> -P readme_block.cmake
foreach(var README MARKER SOURCE BUILD WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "readme_block.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ ${README} text)
string(FIND "${text}" "${MARKER}" at)
if(at LESS 0)
  message(FATAL_ERROR "${README} has no line with '${MARKER}'")
endif()
# From the start of the marker's line (a comment of the block) to the end of the block.
string(SUBSTRING "${text}" 0 ${at} before)
string(FIND "${before}" "\n" line_start REVERSE)
math(EXPR line_start "${line_start} + 1")
string(SUBSTRING "${text}" ${line_start} -1 text)
string(FIND "${text}" "\n```" close)
if(close LESS 0)
  message(FATAL_ERROR "the block of '${MARKER}' in ${README} does not end")
endif()
math(EXPR close "${close} + 1")
string(SUBSTRING "${text}" 0 ${close} block)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tree/build ${WORK}/home)
file(CREATE_LINK ${BUILD} ${WORK}/tree/build/release SYMBOLIC)
file(CREATE_LINK ${SOURCE}/tests ${WORK}/tree/tests SYMBOLIC)
file(WRITE ${WORK}/block.sh "${block}")
message("running, in ${WORK}/tree with HOME=${WORK}/home:\n${block}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK}/home --unset=CMAKE_PREFIX_PATH
    --unset=PKG_CONFIG_PATH --unset=LD_LIBRARY_PATH
    sh -e ${WORK}/block.sh
  WORKING_DIRECTORY ${WORK}/tree
  RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the README's user-prefix commands failed (${code})")
endif()
