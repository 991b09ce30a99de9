# QUORVEL_SANITIZE=address,undefined (or thread, ...) instruments every target of this
# project; the flags are added per directory scope of this project only.
if(QUORVEL_SANITIZE)
  set(_quorvel_san -fsanitize=${QUORVEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_quorvel_san})
  add_link_options(${_quorvel_san})
endif()
