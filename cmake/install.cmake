# cmake --install: the library, its header, a package config for
# find_package(zumik) and a pkg-config file. Every file belongs to the
# component of the Debian package that carries it (cmake/packages.cmake):
# runtime (libzumik1), development (libzumik-dev) or tools (zumik-tools).
include(CMakePackageConfigHelpers)

install(TARGETS zumik EXPORT zumikTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(ZUMIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zumik)
install(EXPORT zumikTargets NAMESPACE zumik:: DESTINATION ${ZUMIK_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(cmake/zumikConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zumikConfig.cmake
  INSTALL_DESTINATION ${ZUMIK_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/zumikConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zumikConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zumikConfigVersion.cmake
        DESTINATION ${ZUMIK_CMAKE_DIR} COMPONENT development)

# The pkg-config file finds the prefix from where it lies, as many levels up
# as the library directory is deep.
file(RELATIVE_PATH ZUMIK_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" ZUMIK_PC_TO_PREFIX "${ZUMIK_PC_TO_PREFIX}")
configure_file(cmake/zumik.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zumik.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zumik.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
