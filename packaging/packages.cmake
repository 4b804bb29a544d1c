# What `cmake --install` puts in place and the Debian packages made of it, one per program:
# the program, its manual page, its changelog and copyright, and for trovik the systemd unit
# of `trovik --serve`. `cmake --build build --target deb` leaves the .deb files in
# build/packages/.
find_program(GZIP_PROGRAM gzip)
if(NOT GZIP_PROGRAM)
  message(FATAL_ERROR "gzip is needed to install the manual pages")
endif()
set(PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
string(TIMESTAMP PACKAGING_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(PACKAGE_MAINTAINER "pelmora and trovik maintainers <maintainers@pelmora-trovik.org>")
set(packaged_files)

# `gzip -9n` of `source` into PACKAGING_OUT/`name`.gz, as Debian wants manual pages and changelogs.
function(add_gzipped source name)
  set(out ${PACKAGING_OUT}/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh ${GZIP_PROGRAM} ${source} ${out}
    DEPENDS ${source} VERBATIM)
  set(packaged_files ${packaged_files} ${out} PARENT_SCOPE)
endfunction()

# One program's files, as install component `name`.
function(package_program name version)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${name})
  add_gzipped(${PROJECT_SOURCE_DIR}/man/${name}.1 ${name}.1)
  install(FILES ${PACKAGING_OUT}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${name})
  set(PACKAGE ${name})
  set(VERSION ${version})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PACKAGING_OUT}/${name}.changelog @ONLY)
  add_gzipped(${PACKAGING_OUT}/${name}.changelog ${name}.changelog)
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name})
  install(FILES ${PACKAGING_OUT}/${name}.changelog.gz DESTINATION ${doc} RENAME changelog.gz COMPONENT ${name})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${doc} COMPONENT ${name})
  set(packaged_files ${packaged_files} PARENT_SCOPE)
endfunction()

if(PELMORA)
  package_program(pelmora ${PELMORA_VERSION})
endif()
if(TROVIK)
  package_program(trovik ${TROVIK_VERSION})
  # The unit runs the program where it is installed (the prefix of `cmake --install --prefix`
  # or the package's /usr); its own user and state directory come from systemd.
  set(TROVIK_UNIT_DIR lib/systemd/system CACHE STRING "Where trovik.service goes, below the prefix")
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/contrib/trovik.service\" unit)
    string(REPLACE \"/usr/bin/trovik\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/trovik\" unit \"\${unit}\")
    set(to \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TROVIK_UNIT_DIR}/trovik.service\")
    message(STATUS \"Installing: \${to}\")
    file(WRITE \"\${to}\" \"\${unit}\")
    " COMPONENT trovik)
endif()
add_custom_target(packaged_files ALL DEPENDS ${packaged_files})

# Debian packages: dependencies from the binaries (dpkg-shlibdeps), stripped, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmora-trovik)
set(CPACK_PACKAGE_VENDOR "pelmora and trovik maintainers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)  # the prefix is /usr while installing, so the unit names /usr/bin/trovik
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PELMORA_PACKAGE_NAME pelmora)
set(CPACK_DEBIAN_TROVIK_PACKAGE_NAME trovik)
set(CPACK_COMPONENT_PELMORA_DESCRIPTION "call-sign lookup files and a search page from a station log
pelmora turns a logging program's fixed-width export or an ADIF file into
36 lookup files sorted by call sign, mode, band, date and time, one per
first character of the worked station's call sign, and optionally a static
search page to publish with them. It runs unattended from cron or a script.")
set(CPACK_COMPONENT_TROVIK_DESCRIPTION "Morse (CW) keyer with a full-screen terminal interface
trovik keys a transmitter through a parallel port or a serial port's DTR
line, with ten stored messages, a beacon, contest serial numbers and a side
tone. It is also a network keyer speaking the cwdaemon protocol that tlf,
CQRLOG and xlog drive, with or without its screen (trovik --serve, and a
systemd unit for it).")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_project.cmake)
include(CPack)

# One cpack run per program, each with its own version.
set(package_configs)
foreach(name pelmora trovik)
  string(TOUPPER ${name} upper)
  if(${upper})
    set(config ${CMAKE_BINARY_DIR}/CPackConfig-${name}.cmake)
    file(WRITE ${config}
      "include(\"${CMAKE_BINARY_DIR}/CPackConfig.cmake\")\n"
      "set(CPACK_ONE_PROGRAM ${name})\n"
      "set(CPACK_COMPONENTS_ALL ${name})\n"
      "set(CPACK_PACKAGE_VERSION ${${upper}_VERSION})\n"
      "set(CPACK_DEBIAN_PACKAGE_VERSION ${${upper}_VERSION})\n")
    list(APPEND package_configs COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${config} -B ${CMAKE_BINARY_DIR}/packages)
  endif()
endforeach()
add_custom_target(deb ${package_configs} COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/packages/_CPack_Packages
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
add_dependencies(deb packaged_files)
