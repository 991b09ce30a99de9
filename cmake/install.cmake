# Installs the module, its public headers, a CMake package (find_package(Quorvel) gives
# Quorvel::Quorvel, Quorvel::QuorvelClosedForm for the companion library with closed-form
# tails, Quorvel::quorvel_cxx for the checked C++ interface and Quorvel::QuorvelChecked for the
# same behind a C ABI) and a pkg-config file. Only public headers go in: quorvel.h,
# quorvel_closed_form.h, quorvel.hpp and quorvel_checked.h.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUORVEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel
  CACHE STRING "Where the CMake package files of Quorvel are installed")

install(TARGETS Quorvel QuorvelClosedForm quorvel_cxx EXPORT QuorvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# QuorvelChecked holds the whole core: a host that calls only its C ABI (the Python package)
# installs the component checked_runtime alone.
install(TARGETS QuorvelChecked EXPORT QuorvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT checked_runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT checked_runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES ${PROJECT_SOURCE_DIR}/include/quorvel.h ${PROJECT_SOURCE_DIR}/include/quorvel_closed_form.h
  ${PROJECT_SOURCE_DIR}/include/quorvel.hpp ${PROJECT_SOURCE_DIR}/include/quorvel_checked.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT QuorvelTargets
  NAMESPACE Quorvel::
  DESTINATION ${QUORVEL_INSTALL_CMAKEDIR}
  COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorvelConfig.cmake
  INSTALL_DESTINATION ${QUORVEL_INSTALL_CMAKEDIR})
# 0.x releases promise nothing across minor versions; from 1.0 on the major version decides.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_quorvel_compatibility SameMinorVersion)
else()
  set(_quorvel_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvelConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY ${_quorvel_compatibility})
install(FILES
  ${PROJECT_BINARY_DIR}/QuorvelConfig.cmake
  ${PROJECT_BINARY_DIR}/QuorvelConfigVersion.cmake
  DESTINATION ${QUORVEL_INSTALL_CMAKEDIR}
  COMPONENT development)

# pkg-config: absolute directories are used as they are, relative ones below ${prefix}, so the
# file stays correct when the install prefix is chosen at `cmake --install --prefix` time.
foreach(_dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(QUORVEL_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(QUORVEL_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
set(QUORVEL_PC_PREFIX "@QUORVEL_PC_PREFIX@")  # kept for the install step
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvel.pc.in ${PROJECT_BINARY_DIR}/quorvel.pc.in @ONLY)
# ${prefix} is only known at install time: the install step writes the final file.
install(CODE "
  file(READ \"${PROJECT_BINARY_DIR}/quorvel.pc.in\" _quorvel_pc)
  string(REPLACE \"@QUORVEL_PC_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" _quorvel_pc \"\${_quorvel_pc}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/quorvel.pc\" \"\${_quorvel_pc}\")
" COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/quorvel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
