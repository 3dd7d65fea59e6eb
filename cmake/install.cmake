# Installation of the tool and its manual page, and the Debian packages made
# by CPack (cpack -G DEB in the build directory): `nerith` holds the tool (the
# install component "tool", every install() that names no component), and
# `python3-nerith` the Python module (component "python") when it is built.
include(GNUInstallDirs)

install(TARGETS nerith RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/nerith.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
purge, thin out and export the fuzzybase.")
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

# One package per component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME nerith)
# Each package's description follows the summary line, which they share.
set(CPACK_COMPONENT_TOOL_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
if(NERITH_PYTHON_BUILT)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-nerith)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The compiled module is built for one minor version of the interpreter.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${NERITH_PYTHON_DEPENDS}")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
      "The Python module nerith opens, learns, compares and maintains the
fuzzybases of the nerith command through the same library: the figures of a
comparison as a dict, many texts ranked against many fuzzybases as rows or a
pandas DataFrame, errors as exceptions. Bases opened read-only are never
written and can be shared by threads.")
endif()

include(CPack)
