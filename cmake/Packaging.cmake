# Debian packages of the build, made by CPack: one package per install
# component.
#
#   component  package        what it holds
#   runtime    libm7401-1     the link library libm7401.so.1 (symbols, shlibs, ldconfig
#                             through dpkg's trigger)
#   dev        libm7401-dev   m7401.h, the libm7401.so link, m7401.pc, the CMake package
#   common     740x-common    /etc/740x and the configuration files 740N.ini (conffiles),
#                             which the panel and the server both read
#   panel      740x-panel     the panel's folder lib/740x (program, links to the library and
#                             to the configuration files in /etc/740x), the launcher
#                             740x-panel, desktop entry, icons, AppStream metadata
#   server     740x-server    the Tango server and the Channel Access server
#                             740x_ca (its unit template 740x-ca@.service), the Tango server's
#                             systemd unit template
#                             740x-server@.service and the target 740x-server.target that
#                             groups the instances, with maintainer scripts
#                             (packaging/server/); only when the target 740x_server exists
#   tools      m7401-tools    m7401-diag, its manual page, the udev rule example
#
# Each package with programs or the library has a -dbgsym package beside it
# (the debug symbols under /usr/lib/debug/.build-id), made as Debian's
# dh_strip and dh_gencontrol make theirs (cmake/DebPostBuild.cmake.in).
#
# An install rule joins a package by naming its component, for example
#   install(TARGETS 740x_server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
# Every package also gets its copyright file and Debian changelog here.
#
# Packages are built from a build configured for the prefix /usr (Debian's),
# with Debian's compiler and linker flags with every hardening feature
# (hardening=+all: Debian 12's defaults leave out bindnow, -z now); CMake
# takes no CPPFLAGS, so they join the compiler flags. For packages that do
# not depend on the folders they were built in, the programs are linked
# with their installed RUNPATH (none; the build folder's would stay in
# .dynstr and in the build IDs), the build folder is mapped like the source
# folder (dpkg-buildflags' -ffile-prefix-map; moc's files name their
# headers without a path between the two folders, CMakeLists.txt); the
# dates come from SOURCE_DATE_EPOCH or else the last commit (the Qt resource
# compiler's file times too, panel/CMakeLists.txt):
#   export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
#   eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
#   map=-ffile-prefix-map=$PWD/build-deb=build-deb
#   cmake -S . -B build-deb -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=None \
#     -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS $map" -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS $map" \
#     -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
#     -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON \
#     -DM7401_BUILD_TESTS=OFF -DM7401_BUILD_BENCH=OFF
#   cmake --build build-deb && (cd build-deb && cpack -G DEB)   # or: --target package
# scripts/package-test.sh does that, installs the packages into a clean
# Debian root to check them, and builds them again from a copy of the
# source in a folder of another length: the packages must be the same.
#
# Dates in the packages (changelog, copyright year, the AppStream release)
# come from SOURCE_DATE_EPOCH (cmake/SourceDate.cmake: the last commit's
# date), so that two builds of one commit give the same files; every package
# is finally passed through dpkg-deb, which clamps the files' times to it.

set(M7401_PACKAGE_MAINTAINER "740x developers <740x-developers@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")
set(M7401_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(M7401_PACKAGE_HOMEPAGE "" CACHE STRING "Homepage field of the Debian packages (none when empty)")
set(M7401_PACKAGE_VERSION ${PROJECT_VERSION}-${M7401_PACKAGE_RELEASE})

set(m7401_components runtime dev common tools)
set(m7401_package_runtime libm7401-1)
set(m7401_package_dev libm7401-dev)
set(m7401_package_common 740x-common)
set(m7401_package_tools m7401-tools)
if(TARGET 740x_test)
  list(APPEND m7401_components panel)
  set(m7401_package_panel 740x-panel)
endif()
if(TARGET 740x_server)
  list(APPEND m7401_components server)
  set(m7401_package_server 740x-server)
endif()

# --- The configuration files, shared by the panel and the server ------------
# /etc/740x for the prefix /usr, etc/740x under any other prefix (the
# panel's folder links to them, panel/CMakeLists.txt).
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(m7401_install_etc /etc/740x)
else()
  set(m7401_install_etc ${CMAKE_INSTALL_SYSCONFDIR}/740x)
endif()
file(GLOB m7401_sample_ini CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/panel/config/*.ini)
install(FILES ${m7401_sample_ini} DESTINATION ${m7401_install_etc} COMPONENT common)

# --- The server's systemd unit template, its target and settings example ----
if(TARGET 740x_server)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/740x-server@.service
    ${PROJECT_SOURCE_DIR}/packaging/740x-server.target
    DESTINATION lib/systemd/system COMPONENT server)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/server-example.env
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/740x-server/examples COMPONENT server)
endif()

# --- The Channel Access server in the server package -------------------------
if(TARGET 740x_ca)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/740x-ca@.service
    DESTINATION lib/systemd/system COMPONENT server)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/ca-example.env
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/740x-server/examples COMPONENT server)
endif()

# --- copyright and changelog.Debian.gz of every package ---------------------
set(m7401_packaging_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${m7401_packaging_dir})
# string(TIMESTAMP) takes SOURCE_DATE_EPOCH, set from the source.
string(TIMESTAMP M7401_COPYRIGHT_YEAR "%Y" UTC)
string(TIMESTAMP M7401_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${m7401_packaging_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in
  ${m7401_packaging_dir}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9 -n -c ${m7401_packaging_dir}/changelog.Debian
  OUTPUT_FILE ${m7401_packaging_dir}/changelog.Debian.gz)
foreach(component ${m7401_components})
  install(FILES ${m7401_packaging_dir}/copyright ${m7401_packaging_dir}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${m7401_package_${component}}
    COMPONENT ${component})
endforeach()

# --- Control files ------------------------------------------------------------
# The library's package: ldconfig through dpkg's trigger only, its symbols
# (the seventeen exports of m7401.h, all there since 1.0.0) and shlibs
# without the Debian revision. The configuration files in /etc are
# conffiles, kept across upgrades.
file(WRITE ${m7401_packaging_dir}/runtime/triggers "activate-noawait ldconfig\n")
get_target_property(m7401_soversion m7401 SOVERSION)
file(WRITE ${m7401_packaging_dir}/runtime/shlibs
  "libm7401 ${m7401_soversion} libm7401-1 (>= ${PROJECT_VERSION})\n")
file(STRINGS ${PROJECT_SOURCE_DIR}/link/include/m7401.h m7401_api_lines REGEX "^M7401_API ")
set(m7401_symbols "libm7401.so.${m7401_soversion} libm7401-1 #MINVER#\n* Build-Depends-Package: libm7401-dev\n")
set(m7401_export_count 0)
foreach(line ${m7401_api_lines})
  if(line MATCHES "(M7401_[A-Za-z]+)\\(")
    string(APPEND m7401_symbols " ${CMAKE_MATCH_1}@Base ${PROJECT_VERSION}\n")
    math(EXPR m7401_export_count "${m7401_export_count} + 1")
  endif()
endforeach()
if(NOT m7401_export_count EQUAL 17)
  message(FATAL_ERROR "m7401.h declares ${m7401_export_count} exports, not seventeen: "
    "update the library package's symbols (cmake/Packaging.cmake)")
endif()
file(WRITE ${m7401_packaging_dir}/runtime/symbols "${m7401_symbols}")

set(m7401_conffiles "")
foreach(ini ${m7401_sample_ini})
  get_filename_component(name ${ini} NAME)
  string(APPEND m7401_conffiles "/etc/740x/${name}\n")
endforeach()
file(WRITE ${m7401_packaging_dir}/common/conffiles "${m7401_conffiles}")

# --- CPack ------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME m7401)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The 740x developers")
set(CPACK_PACKAGE_CONTACT "${M7401_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Unstripped into CPack: it splits the debug symbols into a -dbgsym package
# per component and strips the files it ships.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No home page: the project's own name stands where one would.
set(CPACK_DEBIAN_PACKAGE_SOURCE m7401)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${M7401_PACKAGE_HOMEPAGE}")
set(CPACK_COMPONENTS_ALL ${m7401_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${M7401_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${M7401_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Dependencies on shared libraries from dpkg-shlibdeps; the link library of
# this build is no package yet when the others are made: it is found in the
# build folder and declared by hand below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(m7401_depends_on_library "libm7401-1 (= ${M7401_PACKAGE_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libm7401-1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${m7401_packaging_dir}/runtime/triggers
  ${m7401_packaging_dir}/runtime/shlibs ${m7401_packaging_dir}/runtime/symbols)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"device link library for the 7401 to 7405 high-voltage supplies
The link library of the 7401 to 7405 high-voltage supplies for electron
sources. It owns up to eight serial ports, addresses the supply's modules
through the line's DTR and RTS outputs, speaks their checksummed packet
protocol and exports seventeen plain C functions.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libm7401-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${m7401_depends_on_library}")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DEV_DESCRIPTION
"device link library for the 7401 to 7405 supplies - development files
The header m7401.h, the pkg-config file m7401.pc and the CMake package
m7401 (target m7401::m7401) for programs that use the link library of the
7401 to 7405 high-voltage supplies.")

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME 740x-common)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_COMMON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_COMMON_PACKAGE_CONTROL_EXTRA ${m7401_packaging_dir}/common/conffiles)
set(CPACK_COMPONENT_COMMON_DESCRIPTION
"configuration files of the 7401 to 7405 high-voltage supplies
The configuration files /etc/740x/7401.ini to 7405.ini (calibration, limits,
alarm settings) of the 7401 to 7405 high-voltage supplies for electron
sources, read by the operator panel and by the Tango device server. A file
for one port only, such as 7405_02.ini, goes beside them.")
set(m7401_depends_on_common "740x-common (= ${M7401_PACKAGE_VERSION})")

set(CPACK_DEBIAN_PANEL_PACKAGE_NAME 740x-panel)
set(CPACK_DEBIAN_PANEL_PACKAGE_DEPENDS "${m7401_depends_on_library}, ${m7401_depends_on_common}")
set(CPACK_COMPONENT_PANEL_DESCRIPTION
"operator panel for the 7401 to 7405 high-voltage supplies
The Qt operator panel 740x_test of the 7401 to 7405 high-voltage supplies
for electron sources: meters, temperatures and calculated values ten times a
second, set values and enable buttons, the filament lock, data logs, and an
alarm that turns every output off on over-temperature or low coolant. Start
it as 740x-panel; 740x-panel --simulate runs it on the built-in simulated
supply.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME 740x-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS
  "${m7401_depends_on_library}, ${m7401_depends_on_common}, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/server/postinst
  ${PROJECT_SOURCE_DIR}/packaging/server/prerm ${PROJECT_SOURCE_DIR}/packaging/server/postrm)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
"Tango device server for the 7401 to 7405 high-voltage supplies
The Tango device server 740x_server, which serves a 7401 to 7405
high-voltage supply through the link library, with the systemd unit
template 740x-server@.service: one instance per supply, its settings in
/etc/740x/server-<instance>.env; 740x-server.target groups the instances.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME m7401-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${m7401_depends_on_library}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"diagnostics for the 7401 to 7405 high-voltage supplies
m7401-diag tells whether a supply that does not answer fails at the port,
the adapter, the cable, a module or a permission: it lists the serial ports
and USB adapters, probes and monitors the modules, and reads and writes their
EEPROM, without ever switching an output on. With a udev rule example that
gives a supply's adapter a stable name.")

# Packages are only right for the prefix /usr: refuse the others.
set(CPACK_PROJECT_CONFIG_FILE ${m7401_packaging_dir}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "\
if(CPACK_GENERATOR STREQUAL \"DEB\" AND NOT \"${CMAKE_INSTALL_PREFIX}\" MATCHES \"^/usr/?$\")
  message(FATAL_ERROR \"Debian packages need a build configured with -DCMAKE_INSTALL_PREFIX=/usr \"
    \"(this one has ${CMAKE_INSTALL_PREFIX}); scripts/package-test.sh builds and checks them.\")
endif()
")

# After CPack: the debug packages become .deb files as Debian names them,
# the library's packages get Multi-Arch: same, the ldconfig calls CPack
# writes into the library's maintainer scripts go (the trigger runs it), and
# every package is built again by dpkg-deb with SOURCE_DATE_EPOCH.
configure_file(${PROJECT_SOURCE_DIR}/cmake/DebPostBuild.cmake.in
  ${m7401_packaging_dir}/DebPostBuild.cmake @ONLY)
set(CPACK_POST_BUILD_SCRIPTS ${m7401_packaging_dir}/DebPostBuild.cmake)

include(CPack)
