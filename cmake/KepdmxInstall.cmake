# What `cmake --install` puts in place: the control library with its headers,
# the driver library with its C header, dmxhost with its manual page and bash
# completion, a CMake package
# (find_package(kepdmx) gives kepdmx::kepdmx) and a pkg-config file (kepdmx.pc).
include(CMakePackageConfigHelpers)

set(KEPDMX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kepdmx)
set(KEPDMX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The control loads libkepdmx33.so by name: from beside itself once installed,
# wherever the library directory lies. Programs keep the project-wide
# $ORIGIN/../<libdir>. Its headers need C++20 in the code that includes them.
set_target_properties(kepdmx PROPERTIES INSTALL_RPATH "$ORIGIN")
target_compile_features(kepdmx PUBLIC cxx_std_20)

install(TARGETS kepdmx EXPORT kepdmxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kepdmx DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(TARGETS kepdmx33 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/driver/include/kepdmx33/kepdmx33.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kepdmx33)

install(TARGETS dmxhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET dmxhost_man)  # built when scdoc was found
  get_target_property(KEPDMX_DMXHOST_MAN dmxhost_man PAGE)
  install(FILES ${KEPDMX_DMXHOST_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# Where bash-completion looks for a command's completion when it is first used.
install(FILES ${PROJECT_SOURCE_DIR}/apps/dmxhost/completion/dmxhost.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME dmxhost)

# The CMake package.
install(EXPORT kepdmxTargets NAMESPACE kepdmx:: DESTINATION ${KEPDMX_CMAKE_DIR})
file(WRITE ${PROJECT_BINARY_DIR}/kepdmxConfig.cmake
  "# The kepdmx package: the target kepdmx::kepdmx, the DMX control library.\n"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/kepdmxTargets.cmake\")\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kepdmxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kepdmxConfig.cmake
  ${PROJECT_BINARY_DIR}/kepdmxConfigVersion.cmake DESTINATION ${KEPDMX_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so the tree can be
# installed under any --prefix.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KEPDMX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KEPDMX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${KEPDMX_PKGCONFIG_DIR}")
  set(KEPDMX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KEPDMX_PC_UP "/root/${KEPDMX_PKGCONFIG_DIR}" "/root")
  string(REGEX REPLACE "/$" "" KEPDMX_PC_UP "${KEPDMX_PC_UP}")
  set(KEPDMX_PC_PREFIX "\${pcfiledir}/${KEPDMX_PC_UP}")
endif()
# kepdmx.pc for C++ programs, which need C++20; kepdmx-c.pc for C programs
# (kepdmx/kepdmx.h), whose compiler takes no C++ standard.
set(KEPDMX_PC_HEAD
  "prefix=${KEPDMX_PC_PREFIX}\n"
  "libdir=${KEPDMX_PC_LIBDIR}\n"
  "includedir=${KEPDMX_PC_INCLUDEDIR}\n"
  "\n")
string(CONCAT KEPDMX_PC_HEAD ${KEPDMX_PC_HEAD})
file(WRITE ${PROJECT_BINARY_DIR}/kepdmx.pc "${KEPDMX_PC_HEAD}"
  "Name: kepdmx\n"
  "Description: ${PROJECT_DESCRIPTION} (the DMX control; C++20)\n"
  "Version: ${PROJECT_VERSION}\n"
  "Libs: -L\${libdir} -lkepdmx\n"
  "Cflags: -std=c++20 -I\${includedir}\n")
file(WRITE ${PROJECT_BINARY_DIR}/kepdmx-c.pc "${KEPDMX_PC_HEAD}"
  "Name: kepdmx-c\n"
  "Description: ${PROJECT_DESCRIPTION} (the C interface, kepdmx/kepdmx.h)\n"
  "Version: ${PROJECT_VERSION}\n"
  "Libs: -L\${libdir} -lkepdmx\n"
  "Cflags: -I\${includedir}\n")
install(FILES ${PROJECT_BINARY_DIR}/kepdmx.pc ${PROJECT_BINARY_DIR}/kepdmx-c.pc
  DESTINATION ${KEPDMX_PKGCONFIG_DIR})
