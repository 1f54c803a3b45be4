# Packages for users who do not build: `cpack` in the build directory makes
# a Debian package and a .tar.gz, each holding the program and its manual
# page as `cmake --install` lays them out.
set(CPACK_PACKAGE_NAME folvane)
set(CPACK_PACKAGE_VENDOR "The Folvane developers")
set(CPACK_PACKAGE_CONTACT "The Folvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Fingerprints directory trees with CRC-32 values")
set(CPACK_PACKAGE_DESCRIPTION
  "Lists every file of a directory tree with its size, time, attributes and CRC-32, \
and gives each directory and the whole tree a value that changes when any name, \
size, time, attribute, location or content changes.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY folvane)
set(CPACK_GENERATOR "TGZ")
set(CPACK_SOURCE_GENERATOR "")

find_program(FOLVANE_DPKG_DEB dpkg-deb)
if(FOLVANE_DPKG_DEB)
  list(APPEND CPACK_GENERATOR "DEB")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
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
