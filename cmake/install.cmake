# Installation of the tool and its manual page, and the Debian package of the
# same files made by CPack (cpack -G DEB in the build directory).
include(GNUInstallDirs)

install(TARGETS nerith nerith-rank RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/nerith.1 ${PROJECT_SOURCE_DIR}/doc/nerith-rank.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nerith)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "nerith developers")
set(CPACK_PACKAGE_CONTACT "nerith developers <nerith@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "learn the words of texts into a fuzzybase and compare texts with it")
set(CPACK_PACKAGE_DESCRIPTION
    "nerith keeps a fuzzybase: the words met in a body of text with their counts,
and the counts of its characters and adjacent character pairs. Texts are
appended to train it; another text can then be compared with it, which appends
four figures of difference to a comparison file. Maintenance commands sort,
purge, thin out and export the fuzzybase. nerith-rank ranks many texts
against several fuzzybases in one run, reading them without changing them.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME nerith)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "nerith developers <nerith@users.noreply.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are worked out from the binary where dpkg-shlibdeps can do
# it, and named by hand elsewhere.
find_program(NERITH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NERITH_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
