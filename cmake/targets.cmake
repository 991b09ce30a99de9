# The properties every compiled part of Quorvel shares, set in one place.
#
# Probabilities and grid edges must come out bit for bit the same on every build: no
# contraction into fused multiply-adds (and no fast-math). The vector types of the run-time
# dispatched loops stay inside their translation units, so the note that passing them by value
# changes the ABI without AVX does not apply. Symbols are hidden unless an export macro or a
# library's version script says otherwise.
function(quorvel_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-ffp-contract=off -Wno-psabi>)
  quorvel_warnings(${target})
endfunction()

# A shared library that exports only the names of its version script (Linux), built next to
# the other libraries so that one directory holds them all.
function(quorvel_shared_library target map)
  set_target_properties(${target} PROPERTIES
    LINKER_LANGUAGE CXX
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_features(${target} INTERFACE cxx_std_20)
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${map}"
      "LINKER:--no-undefined"
      "LINKER:--exclude-libs,ALL")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()
