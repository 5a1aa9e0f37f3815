# What `cmake --install` puts under the prefix: the public headers, the shared library
# (on Windows the DLL in bin/ and its import library in lib/), a CMake package with the
# imported target StreamComponent::StreamComponent, and a pkg-config file.
include(CMakePackageConfigHelpers)

set(SC_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/StreamComponent)
set(SC_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# SC_INSTALL_HEADER_DIR is set beside the target, whose install interface names it.

install(TARGETS StreamComponent EXPORT StreamComponentTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Every header under include/ is public; headers added later are installed unedited.
# They go into one folder of the package's own, include/StreamComponent/, which the
# CMake target and the pkg-config file put on the include path: hosts still write
# #include "stream/Stream.h", and no generic folder (json/, memory/) lands in a system
# include directory beside other packages' headers.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${SC_INSTALL_HEADER_DIR})

# A Windows host has no system copy of Loki, so the Windows layout carries the flex
# headers the string type needs, with Loki's copyright notice, in a folder of their own
# that hosts include as a system folder. Elsewhere the package finds the system's Loki.
set(SC_LOKI_BUNDLE_SUBDIR StreamComponent/thirdparty)
set(SC_LOKI_BUNDLE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/${SC_LOKI_BUNDLE_SUBDIR})
if(WIN32)
  set(SC_BUNDLE_LOKI ON)
  install(FILES ${PROJECT_BINARY_DIR}/lib/StreamComponent.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${LOKI_INCLUDE_DIR}/loki/flex DESTINATION ${SC_LOKI_BUNDLE_DIR}/loki)
  if(EXISTS /usr/share/doc/libloki-dev/copyright)
    install(FILES /usr/share/doc/libloki-dev/copyright
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/StreamComponent RENAME loki-copyright)
  endif()
else()
  set(SC_BUNDLE_LOKI OFF)
endif()

install(EXPORT StreamComponentTargets NAMESPACE StreamComponent:: DESTINATION ${SC_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/StreamComponentConfig.cmake.in
  ${PROJECT_BINARY_DIR}/StreamComponentConfig.cmake
  INSTALL_DESTINATION ${SC_CMAKE_PACKAGE_DIR}
  PATH_VARS SC_LOKI_BUNDLE_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/StreamComponentConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/StreamComponentConfig.cmake
              ${PROJECT_BINARY_DIR}/StreamComponentConfigVersion.cmake
        DESTINATION ${SC_CMAKE_PACKAGE_DIR})

# pkg-config: the prefix is found from the file's own place, so the installed tree
# (or the Windows folder) may be moved; absolute install folders are written as they are.
if(IS_ABSOLUTE "${SC_PKGCONFIG_DIR}")
  set(SC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  string(REGEX REPLACE "[^/]+" ".." SC_PC_PREFIX "${SC_PKGCONFIG_DIR}")
  set(SC_PC_PREFIX "\${pcfiledir}/${SC_PC_PREFIX}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(SC_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(SC_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(SC_PC_CFLAGS "-I\${includedir}/StreamComponent")
if(SC_BUNDLE_LOKI)
  string(APPEND SC_PC_CFLAGS " -isystem \${includedir}/${SC_LOKI_BUNDLE_SUBDIR}")
elseif(NOT LOKI_INCLUDE_DIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  string(APPEND SC_PC_CFLAGS " -isystem ${LOKI_INCLUDE_DIR}")
endif()
if(WIN32)
  # By path: a host linked with -static would not find a .dll.a through -l.
  set(SC_PC_LIBS "\${libdir}/$<TARGET_LINKER_FILE_NAME:StreamComponent>")
else()
  set(SC_PC_LIBS "-L\${libdir} -lStreamComponent")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/StreamComponent.pc.in ${PROJECT_BINARY_DIR}/StreamComponent.pc.in2 @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/StreamComponent.pc INPUT ${PROJECT_BINARY_DIR}/StreamComponent.pc.in2)
install(FILES ${PROJECT_BINARY_DIR}/StreamComponent.pc DESTINATION ${SC_PKGCONFIG_DIR})
