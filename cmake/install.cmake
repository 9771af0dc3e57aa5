# cmake --install: the library, its header, a package config for
# find_package(zumik) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS zumik EXPORT zumikTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(ZUMIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zumik)
install(EXPORT zumikTargets NAMESPACE zumik:: DESTINATION ${ZUMIK_CMAKE_DIR})
configure_package_config_file(cmake/zumikConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zumikConfig.cmake
  INSTALL_DESTINATION ${ZUMIK_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/zumikConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zumikConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zumikConfigVersion.cmake
        DESTINATION ${ZUMIK_CMAKE_DIR})

configure_file(cmake/zumik.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zumik.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zumik.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
