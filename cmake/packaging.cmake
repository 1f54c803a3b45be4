# Packages for users who do not build: `cpack` in the build directory makes
# a Debian package and a .tar.gz, each holding the programs, their manual
# pages, the copyright and the change log as `cmake --install` lays them
# out. The Debian package follows the policy lintian checks: stripped
# programs, compressed manual pages and change log, a copyright file, a
# maintainer with an address, a description wrapped in lines.

# Manual pages and the change log, compressed as man and Debian expect them
# (gzip -n: no name or time inside, so the same sources give the same bytes).
find_program(FOLVANE_GZIP gzip)
set(FOLVANE_MAINTAINER "The Folvane developers <folvane@example.org>" CACHE STRING
  "Maintainer of the Debian package: a name and an address")
string(TIMESTAMP folvane_release_date "%a, %d %b %Y 00:00:00 +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/changelog
  "folvane (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Folvane ${PROJECT_VERSION}: see the README for what it does.\n\n"
  " -- ${FOLVANE_MAINTAINER}  ${folvane_release_date}\n")
set(folvane_docs ${PROJECT_SOURCE_DIR}/doc/folvane.1 ${PROJECT_SOURCE_DIR}/doc/folvane-compare.1
  ${PROJECT_BINARY_DIR}/packaging/changelog)
if(FOLVANE_GZIP)
  set(folvane_compressed "")
  foreach(source ${folvane_docs})
    get_filename_component(name ${source} NAME)
    set(packed ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${packed}
      COMMAND ${FOLVANE_GZIP} -9 -n -c ${source} > ${packed}
      DEPENDS ${source} COMMENT "Compressing ${name}")
    list(APPEND folvane_compressed ${packed})
  endforeach()
  add_custom_target(folvane_packed_docs ALL DEPENDS ${folvane_compressed})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/folvane.1.gz
    ${PROJECT_BINARY_DIR}/packaging/folvane-compare.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  message(STATUS "Manual pages: installed uncompressed, no gzip (Debian: apt-get install gzip)")
  install(FILES doc/folvane.1 doc/folvane-compare.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME folvane)
set(CPACK_PACKAGE_VENDOR "The Folvane developers")
set(CPACK_PACKAGE_CONTACT "${FOLVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Fingerprints directory trees with CRC-32 values")
set(CPACK_PACKAGE_DESCRIPTION
  "Lists every file of a directory tree with its size, time, attributes and CRC-32, \
and gives each directory and the whole tree a value that changes when any name, \
size, time, attribute, location or content changes.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY folvane)
set(CPACK_GENERATOR "TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

find_program(FOLVANE_DPKG_DEB dpkg-deb)
if(FOLVANE_DPKG_DEB)
  list(APPEND CPACK_GENERATOR "DEB")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FOLVANE_MAINTAINER}")
  # The long description in lines of fewer than 80 columns; cpack puts the
  # summary above it and a space before each line, as the control file
  # wants.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Folvane lists every file of a directory tree with its size, time,
attributes and CRC-32, and gives each directory and the whole tree a value
that changes when any name, size, time, attribute, location or content
changes, but not when the file system lists entries in another order.
folvane-compare says what differs between two trees or saved reports.")
  # The libraries the program links are found by dpkg-shlibdeps where it is
  # installed (package dpkg-dev); otherwise they are named here.
  find_program(FOLVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(FOLVANE_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
  endif()
else()
  message(STATUS "Debian package: skipped, no dpkg-deb (cpack makes the .tar.gz only)")
endif()
include(CPack)
