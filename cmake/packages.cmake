# Debian packages of this build's architecture (cpack -G DEB, or the package
# target): libzumik1, the library; libzumik-dev, its header, CMake package,
# pkg-config file and zumik(3); zumik-tools, zumik-poll and zumik-sim with
# their man pages; zumik-gateway, the MQTT gateway with its systemd unit.
# The components are those of the install rules. Each carries its copyright
# file and changelog (cmake/debian), and lintian passes them
# (tests/install/package_test.sh).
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
# YAML, systemd, protobuf, zlib and HTTP libraries come from dpkg-shlibdeps. The web view
# reads the chart library from libjs-dygraphs when it starts.
set(CPACK_DEBIAN_GATEWAY_PACKAGE_DEPENDS
  "${library_package} (= ${version}), libjs-dygraphs")
set(CPACK_DEBIAN_GATEWAY_PACKAGE_SUGGESTS "mosquitto")
set(CPACK_COMPONENT_GATEWAY_DESCRIPTION
  "MQTT gateway for process instruments on a serial line, through libzumik
zumik-gateway polls the instruments of one line and publishes their values
to an MQTT broker as retained JSON topics, with their quality and the
line's and stations' status; writes come in through command topics and are
checked before they reach an instrument. It can also be a Sparkplug B
edge node, with a device per station, for SCADA hosts. A built-in web view
shows the values live with their trends, and serves them as JSON and as
metrics for Prometheus. A systemd template unit runs one gateway per line.")

# Every package carries the licence as a machine-readable copyright file
# and the changelog, gzipped without a timestamp, in its doc directory.
# The licence paragraph is LICENSE's text in the file's format: indented,
# a blank line a lone period.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(FIND "${licence}" "Permission" licence_start)
if(licence_start LESS 0)
  message(FATAL_ERROR "LICENSE holds no licence text (no 'Permission ...')")
endif()
string(SUBSTRING "${licence}" ${licence_start} -1 licence)
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " ZUMIK_LICENSE_PARAGRAPH " ${licence}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in
  ${packages_dir}/copyright @ONLY)

# The changelog's newest entry is this version, or the packages would say
# what they are not.
set(changelog ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^zumik \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins with '${changelog_top}',"
    " not an entry for version ${PROJECT_VERSION}")
endif()
find_program(ZUMIK_GZIP gzip REQUIRED)
execute_process(COMMAND ${ZUMIK_GZIP} -9nc INPUT_FILE ${changelog}
  OUTPUT_FILE ${packages_dir}/changelog.gz RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip cannot compress ${changelog}")
endif()

# zumik_package_docs(COMPONENT PACKAGE): the two files for one package.
function(zumik_package_docs component package)
  install(FILES ${packages_dir}/copyright ${packages_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
endfunction()
zumik_package_docs(runtime ${library_package})
zumik_package_docs(development libzumik-dev)
if(ZUMIK_BUILD_TOOLS)
  zumik_package_docs(tools zumik-tools)
  if(ZUMIK_BUILD_GATEWAY)
    zumik_package_docs(gateway zumik-gateway)
  endif()
endif()

file(GENERATE OUTPUT ${packages_dir}/packages-config.cmake
  INPUT ${CMAKE_CURRENT_LIST_DIR}/packages-config.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${packages_dir}/packages-config.cmake)

include(CPack)
