# The R package as its README installs and checks it, from a copy of the repository in
# WORK/repository (so the source tree is left as it is and the tests may run at the same time),
# where R/configure copies the core's sources into the package itself:
#   MODE=install: R CMD INSTALL -l WORK/library R, its log kept in WORK/install.log;
#   MODE=check:   R/configure && R CMD build R && R CMD check --no-manual, failing on any ERROR,
#                 WARNING or NOTE. Given INSTALLED (the WORK of an install of the same tree) the
#                 check takes that installation and its log, as R CMD check --install=check:LOG
#                 does, instead of compiling the core again; the tarball's configure is then run
#                 on its own and must list the sources that the installation compiled, with
#                 every one of them in the tarball.
# cmake -DMODE=install|check -DROOT=<source tree> -DWORK=<directory> -DR=<R>
#   [-DSANITIZE=address,undefined] [-DINSTALLED=<directory>] -P r_package.cmake
foreach(var MODE ROOT WORK R)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "r_package.cmake needs -D${var}=...")
  endif()
endforeach()

# Runs a command in `directory`; its output goes into run_output, a failure stops the test.
function(run directory)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${directory} RESULT_VARIABLE code
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${out}")
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "failed (${code}): ${ARGN}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The repository as a checkout holds it: what a build, an install or an editor leaves behind
# (build trees, the package's copy of the sources, objects) stays out.
function(copy_repository root target)
  file(GLOB entries RELATIVE ${root} ${root}/* ${root}/.[!.]*)
  list(FILTER entries EXCLUDE REGEX "^(build|build-.*|out|\\.git|\\.cache)$")
  file(MAKE_DIRECTORY ${target})
  foreach(entry IN LISTS entries)
    file(COPY ${root}/${entry} DESTINATION ${target}
      REGEX "/R/src/quorvel$" EXCLUDE
      REGEX "/R/src/Makevars$" EXCLUDE
      REGEX "/python/build$" EXCLUDE
      PATTERN "__pycache__" EXCLUDE
      PATTERN "*.egg-info" EXCLUDE
      PATTERN "*.o" EXCLUDE
      PATTERN "*.so" EXCLUDE)
  endforeach()
endfunction()

# The files below `directory`, relative to it, objects left out, into `out`.
function(files_below out directory)
  file(GLOB_RECURSE files RELATIVE ${directory} ${directory}/*)
  list(FILTER files EXCLUDE REGEX "\\.o$")
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Compiling the core is most of the time: use a few cores unless the caller chose.
if(NOT DEFINED ENV{MAKEFLAGS})
  set(ENV{MAKEFLAGS} "-j4")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(repository ${WORK}/repository)
copy_repository(${ROOT} ${repository})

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
  run(${repository} ${R} CMD INSTALL ${install_options} -l ${WORK}/library R)
  file(WRITE ${WORK}/install.log "${run_output}")
elseif(MODE STREQUAL "check")
  # Offline: the check looks packages up in the repositories; point it at an empty local one.
  file(WRITE ${WORK}/repository-index/src/contrib/PACKAGES "")
  file(WRITE ${WORK}/offline.Rprofile
    "options(repos = c(CRAN = 'file://${WORK}/repository-index'))\n")
  set(ENV{R_PROFILE_USER} ${WORK}/offline.Rprofile)
  run(${repository} sh R/configure)
  run(${WORK} ${R} CMD build --no-manual ${repository}/R)
  file(GLOB tarball ${WORK}/quorvel_*.tar.gz)
  set(check_options --no-manual)
  if(INSTALLED)
    list(APPEND check_options --install=check:${INSTALLED}/install.log
      --library=${INSTALLED}/library)
    # What the tarball would compile: its own configure's make file and sources, against
    # those of the installation.
    file(MAKE_DIRECTORY ${WORK}/unpacked)
    run(${WORK}/unpacked ${CMAKE_COMMAND} -E tar xzf ${tarball})
    execute_process(COMMAND ${R} RHOME OUTPUT_VARIABLE r_home OUTPUT_STRIP_TRAILING_WHITESPACE)
    run(${WORK}/unpacked/quorvel ${CMAKE_COMMAND} -E env R_HOME=${r_home} sh ./configure)
    set(installed_package ${INSTALLED}/repository/R/src)
    set(tarball_package ${WORK}/unpacked/quorvel/src)
    file(READ ${installed_package}/Makevars installed_makevars)
    file(READ ${tarball_package}/Makevars tarball_makevars)
    if(NOT installed_makevars STREQUAL tarball_makevars)
      message(FATAL_ERROR "the tarball's configure writes another src/Makevars than the "
        "installation's:\n${tarball_makevars}\nagainst\n${installed_makevars}")
    endif()
    files_below(installed_sources ${installed_package}/quorvel)
    files_below(tarball_sources ${tarball_package}/quorvel)
    if(NOT installed_sources STREQUAL tarball_sources)
      message(FATAL_ERROR "the tarball's src/quorvel holds other files than the installation "
        "compiled:\n${tarball_sources}\nagainst\n${installed_sources}")
    endif()
  endif()
  run(${WORK} ${R} CMD check ${check_options} ${tarball})
  if(run_output MATCHES "Status:[^\n]*(ERROR|WARNING|NOTE)")
    message(FATAL_ERROR "R CMD check reported an ERROR, a WARNING or a NOTE")
  endif()
else()
  message(FATAL_ERROR "MODE must be install or check: MODE = ${MODE}")
endif()
