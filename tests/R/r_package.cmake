# Stages the R package from ROOT/R into WORK/quorvel with its copy of the core's sources, then
#   MODE=install: R CMD INSTALL into WORK/library;
#   MODE=check:   R CMD build, then R CMD check --no-manual, failing on any ERROR or WARNING.
# cmake -DMODE=install|check -DROOT=<source tree> -DWORK=<directory> -DR=<R> [-DSANITIZE=address,undefined]
#   -P r_package.cmake
foreach(var MODE ROOT WORK R)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "r_package.cmake needs -D${var}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE code
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${out}")
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "failed (${code}): ${ARGN}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Compiling the core is most of the time: use a few cores unless the caller chose.
if(NOT DEFINED ENV{MAKEFLAGS})
  set(ENV{MAKEFLAGS} "-j4")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${ROOT}/R/ DESTINATION ${WORK}/quorvel
  REGEX "/src/quorvel$" EXCLUDE
  PATTERN "Makevars" EXCLUDE
  PATTERN "*.o" EXCLUDE
  PATTERN "*.so" EXCLUDE)
run(sh ${WORK}/quorvel/tools/copy_sources.sh ${ROOT} ${WORK}/quorvel/src/quorvel)

if(MODE STREQUAL "install")
  file(MAKE_DIRECTORY ${WORK}/library)
  set(install_options --no-multiarch)
  if(SANITIZE)
    # The sanitized build compiles the package with the same sanitizers; its library loads only
    # into an R that has the runtime preloaded, which the test run sets up and the install's
    # own load test does not.
    set(flags "-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all")
    file(WRITE ${WORK}/Makevars.user
      "CFLAGS += ${flags}\nCXX20FLAGS += ${flags}\nLDFLAGS += -fsanitize=${SANITIZE}\n")
    set(ENV{R_MAKEVARS_USER} ${WORK}/Makevars.user)
    list(APPEND install_options --no-test-load)
  endif()
  run(${R} CMD INSTALL ${install_options} -l ${WORK}/library ${WORK}/quorvel)
elseif(MODE STREQUAL "check")
  # Offline: the check looks packages up in the repositories; point it at an empty local one.
  file(WRITE ${WORK}/repository/src/contrib/PACKAGES "")
  file(WRITE ${WORK}/offline.Rprofile "options(repos = c(CRAN = 'file://${WORK}/repository'))\n")
  set(ENV{R_PROFILE_USER} ${WORK}/offline.Rprofile)
  run(${R} CMD build --no-manual quorvel)
  file(GLOB tarball ${WORK}/quorvel_*.tar.gz)
  run(${R} CMD check --no-manual ${tarball})
  if(run_output MATCHES "Status:[^\n]*(ERROR|WARNING)")
    message(FATAL_ERROR "R CMD check reported an ERROR or a WARNING")
  endif()
else()
  message(FATAL_ERROR "MODE must be install or check: MODE = ${MODE}")
endif()
