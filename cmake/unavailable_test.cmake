# The command of a test that cannot run on this machine (cmake/host_programs.cmake): it fails
# with the reason it was given.
message(FATAL_ERROR "${REASON}")
