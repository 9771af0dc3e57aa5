# Debian packages of this build's architecture (cpack -G DEB, or the package
# target): libzumik1, the library; libzumik-dev, its header, CMake package,
# pkg-config file and zumik(3); zumik-tools, zumik-poll and zumik-sim with
# their man pages; zumik-gateway, the MQTT gateway with its systemd unit. The components are those of the install rules.
set(ZUMIK_PACKAGE_MAINTAINER "ZUMIK developers <zumik@example.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zumik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZUMIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(ZUMIK_BUILD_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools)
  if(ZUMIK_BUILD_GATEWAY)
    list(APPEND CPACK_COMPONENTS_ALL gateway)
  endif()
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each component's description begins with its own summary line; CPack puts
# the project's summary in front of it unless that is CPack's default text.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
# The packages carry stripped binaries, as Debian's do; the build tree keeps
# the debugging information.
set(CPACK_STRIP_FILES ON)

# The multiarch triplet names the architecture; CPack would take the
# machine's, amd64, for the i386 build too.
if(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^i[3-6]86-")
  set(ZUMIK_DEB_ARCHITECTURE i386)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^x86_64-")
  set(ZUMIK_DEB_ARCHITECTURE amd64)
else()
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE ZUMIK_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZUMIK_DEB_ARCHITECTURE})

set(version "${PROJECT_VERSION}")
set(library_package libzumik${PROJECT_VERSION_MAJOR})
# CPack 3.25 has no variable for the Multi-Arch field; it rides on the line
# of the Section field. "same": the packages of both architectures install
# side by side (their shared files, the header and zumik(3), are the same
# bytes).
set(multiarch_same "\nMulti-Arch: same")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${library_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs${multiarch_same}")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "driver library for process instruments on a serial line
libzumik builds the request frames for instruments addressed by a station
number, judges their answers, keeps the values in a register cache and
repeats failed exchanges. It does no I/O and starts no thread: the host
owns the port and the timing.")
# The library's dependencies come from dpkg-shlibdeps as cpack starts
# (packages-config.cmake.in): CPack's own run of it would also add maintainer
# scripts that call ldconfig, which the trigger below does instead.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(packages_dir ${CMAKE_CURRENT_BINARY_DIR}/packages)
file(WRITE ${packages_dir}/shlibs
  "libzumik ${PROJECT_VERSION_MAJOR} ${library_package} (>= ${version})\n")
file(WRITE ${packages_dir}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${packages_dir}/shlibs ${packages_dir}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzumik-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel${multiarch_same}")
# The header includes Qt 5 Core's; the CMake package and the pkg-config file
# require it.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${library_package} (= ${version}), qtbase5-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "driver library for process instruments on a serial line (development)
The header zumik.h, the CMake package (find_package(zumik)), the pkg-config
file and the zumik(3) reference of every export.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zumik-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
# zumik-poll loads the library with dlopen, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${library_package} (= ${version})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "reference host and instrument simulator for libzumik
zumik-poll polls, writes and traces instruments on a serial line through
the library; zumik-sim plays the instruments on a serial device or a
pseudo-terminal, with seeded fault injection.")

set(CPACK_DEBIAN_GATEWAY_PACKAGE_NAME zumik-gateway)
set(CPACK_DEBIAN_GATEWAY_PACKAGE_SECTION net)
set(CPACK_DEBIAN_GATEWAY_PACKAGE_SHLIBDEPS ON)
# The gateway loads the library with dlopen, as zumik-poll does; the MQTT,
# YAML and systemd libraries come from dpkg-shlibdeps.
set(CPACK_DEBIAN_GATEWAY_PACKAGE_DEPENDS "${library_package} (= ${version})")
set(CPACK_DEBIAN_GATEWAY_PACKAGE_SUGGESTS "mosquitto")
set(CPACK_COMPONENT_GATEWAY_DESCRIPTION
  "MQTT gateway for process instruments on a serial line, through libzumik
zumik-gateway polls the instruments of one line and publishes their values
to an MQTT broker as retained JSON topics, with their quality and the
line's and stations' status; writes come in through command topics and are
checked before they reach an instrument. A systemd template unit runs one
gateway per line.")

file(GENERATE OUTPUT ${packages_dir}/packages-config.cmake
  INPUT ${CMAKE_CURRENT_LIST_DIR}/packages-config.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${packages_dir}/packages-config.cmake)

include(CPack)
