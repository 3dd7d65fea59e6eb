# Installation of the tool and its manual page (component tool, also every
# install() that names no component), of the library with its header and
# CMake package (component development), of the Python module (component
# python), and the Debian packages made by CPack (cpack -G DEB in the build
# directory): `nerith` holds the tool, `python3-nerith` the module when it is
# built.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS nerith nerith-rank nerith-learn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/doc/nerith.1 ${PROJECT_SOURCE_DIR}/doc/nerith-rank.1
  ${PROJECT_SOURCE_DIR}/doc/nerith-learn.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

set(NERITH_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nerith)
install(TARGETS nerith_core EXPORT nerithTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/nerith/nerith.h ${PROJECT_SOURCE_DIR}/include/nerith/error.h
  ${PROJECT_SOURCE_DIR}/include/nerith/console.h ${PROJECT_SOURCE_DIR}/include/nerith/fileio.h
  ${PROJECT_SOURCE_DIR}/include/nerith/results.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nerith COMPONENT development)
install(EXPORT nerithTargets NAMESPACE nerith:: DESTINATION ${NERITH_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/nerithConfig.cmake.in
  ${PROJECT_BINARY_DIR}/nerithConfig.cmake INSTALL_DESTINATION ${NERITH_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nerithConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nerithConfig.cmake ${PROJECT_BINARY_DIR}/nerithConfigVersion.cmake
  DESTINATION ${NERITH_CMAKE_DIR} COMPONENT development)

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
against several fuzzybases in one run, reading them without changing them;
nerith-learn learns many texts, or one fuzzybase per label of a corpus, in one run.")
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

# One package per component: the tool's, and the module's. The library is
# for building from source and goes into none.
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
