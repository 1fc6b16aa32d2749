# What is installed, and the two packages made of it: a .tar.gz and a .deb.
# The version is project()'s; the change log must have an entry for it.

# Debian wants a package name of two characters at least; the command
# stays t.
set(T_PACKAGE_NAME t-avx512f)
set(T_PACKAGE_MAINTAINER "The authors of t <t@t.invalid>" CACHE STRING
    "Maintainer named in the .deb: whoever builds a package for others sets their own")
set(T_RPM_PACKAGER "The authors of t" CACHE STRING
    "Packager named in the .rpm: whoever builds a package for others sets their own")

# The release date is the change log's for this version. Read at
# configure, so an edit to it configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md T_CHANGELOG_HEADS REGEX "^## ")
list(GET T_CHANGELOG_HEADS 0 T_CHANGELOG_TOP)
if(NOT T_CHANGELOG_TOP MATCHES "^## ([0-9.]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$"
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md must begin with \"## ${PROJECT_VERSION} (YYYY-MM-DD)\", "
                      "the version in project(); it begins with \"${T_CHANGELOG_TOP}\"")
endif()
set(T_RELEASE_DATE ${CMAKE_MATCH_2})
# The program alone configures with CMake 3.18 (Debian 11), which has no
# COMMAND_ERROR_IS_FATAL.
macro(t_date_read rc)
  if(NOT "${rc}" STREQUAL "0")
    message(FATAL_ERROR "date -d ${T_RELEASE_DATE} failed (${rc}): the change log's date is not read")
  endif()
endmacro()
# Every time a package records is this one unless SOURCE_DATE_EPOCH says
# otherwise, so that rebuilding the release gives the same bytes.
execute_process(COMMAND date -u -d ${T_RELEASE_DATE} +%s OUTPUT_VARIABLE T_RELEASE_EPOCH
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
t_date_read(${rc})

set(T_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${T_PACKAGE_NAME})
configure_file(${PROJECT_SOURCE_DIR}/man/t.1.in ${CMAKE_BINARY_DIR}/man/t.1 @ONLY)

# The change log as Debian reads one (changelog.gz of a native package),
# and its top entry as the .rpm's %changelog, made from CHANGELOG.md.
execute_process(COMMAND date -u -R -d ${T_RELEASE_DATE} OUTPUT_VARIABLE T_RELEASE_RFC2822
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
t_date_read(${rc})
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md T_CHANGELOG_LINES)
execute_process(COMMAND date -u "+%a %b %d %Y" -d ${T_RELEASE_DATE} OUTPUT_VARIABLE T_RELEASE_RPM_DAY
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
t_date_read(${rc})
set(T_DEB_CHANGELOG "")
set(T_RPM_CHANGELOG "* ${T_RELEASE_RPM_DAY} ${T_PACKAGE_MAINTAINER} - ${PROJECT_VERSION}-1\n")
set(T_IN_TOP OFF)
foreach(line IN LISTS T_CHANGELOG_LINES)
  if(line MATCHES "^## ")
    if(T_IN_TOP)
      break()
    endif()
    set(T_IN_TOP ON)
    string(APPEND T_DEB_CHANGELOG "${T_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n")
  elseif(T_IN_TOP AND line MATCHES "^- (.*)")
    string(APPEND T_DEB_CHANGELOG "  * ${CMAKE_MATCH_1}\n")
    string(APPEND T_RPM_CHANGELOG "- ${CMAKE_MATCH_1}\n")
  elseif(T_IN_TOP AND line MATCHES "^  +(.*)")
    string(APPEND T_DEB_CHANGELOG "    ${CMAKE_MATCH_1}\n")
    string(APPEND T_RPM_CHANGELOG "  ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(REPLACE "`" "" T_DEB_CHANGELOG "${T_DEB_CHANGELOG}")
string(REPLACE "`" "" T_RPM_CHANGELOG "${T_RPM_CHANGELOG}")
string(APPEND T_DEB_CHANGELOG "\n -- ${T_PACKAGE_MAINTAINER}  ${T_RELEASE_RFC2822}\n")
file(WRITE ${CMAKE_BINARY_DIR}/package/changelog "${T_DEB_CHANGELOG}")
file(WRITE ${CMAKE_BINARY_DIR}/package/rpm-changelog "${T_RPM_CHANGELOG}")

# Compressed as Debian's policy asks: the most, and without a time stamp,
# so that the same source gives the same package.
find_program(T_GZIP gzip REQUIRED)
foreach(f man/t.1 package/changelog)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${f}.gz
    COMMAND ${T_GZIP} -9nc ${CMAKE_BINARY_DIR}/${f} > ${CMAKE_BINARY_DIR}/${f}.gz
    DEPENDS ${CMAKE_BINARY_DIR}/${f} VERBATIM)
endforeach()
add_custom_target(compressed_docs ALL
  DEPENDS ${CMAKE_BINARY_DIR}/man/t.1.gz ${CMAKE_BINARY_DIR}/package/changelog.gz)

# Directories made by installing, into a package's staging tree too, are
# 0755 whatever the umask of whoever builds or installs. CMake hands
# CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS to mkdir(2), which takes the
# umask off it, and sets no mode afterwards: under umask 077 that alone
# gives 0700. So the install makes its missing directories first and sets
# their mode itself; those that exist already keep their owner's.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(T_INSTALL_DIRS ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${T_DOCDIR})
install(CODE "set(t_install_dirs \"${T_INSTALL_DIRS}\")")
install(CODE [[
  foreach(dir IN LISTS t_install_dirs)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    set(dir "$ENV{DESTDIR}${dir}")
    set(missing "")
    while(NOT EXISTS "${dir}")
      list(PREPEND missing "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
    foreach(dir IN LISTS missing)
      file(MAKE_DIRECTORY "${dir}")
      execute_process(COMMAND chmod 0755 "${dir}" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "chmod 0755 ${dir} failed: ${status}")
      endif()
    endforeach()
  endforeach()
]])
install(TARGETS ${T_SHIPPED_TARGET} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/man/t.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${T_DOCDIR} RENAME copyright)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${T_DOCDIR})

set(CPACK_PACKAGE_NAME ${T_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The authors of t")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tell whether this machine can run AVX-512F instructions")
set(CPACK_PACKAGE_FILE_NAME ${T_PACKAGE_NAME}-${PROJECT_VERSION}-x86_64)
set(CPACK_GENERATOR TGZ DEB RPM)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${T_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack puts the summary first and indents these lines itself.
set(T_PACKAGE_DESCRIPTION
    "The command t asks the processor and the operating system whether
AVX-512 Foundation instructions can run now. It prints 9.000000 after
running two 512-bit kernels when they can, and 1.000000 when they cannot.
The same executable starts on every x86-64 processor: everything outside
the two kernels is built for the x86-64 baseline.")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION ${T_PACKAGE_DESCRIPTION})

# The .rpm: named as rpmbuild names it, its Requires read by rpmbuild from
# the files, and nothing in it changed by rpmbuild's own post-install
# steps (stripping again, recompressing), so that its t is the other
# packages' t byte for byte.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
# An RPM's summary begins with a capital, a .deb's does not.
set(CPACK_RPM_PACKAGE_SUMMARY "Tell whether this machine can run AVX-512F instructions")
# Installed where it was built for, /usr, as the .deb is.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_ARCHITECTURE x86_64)
set(CPACK_RPM_PACKAGE_DESCRIPTION ${T_PACKAGE_DESCRIPTION})
set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_BINARY_DIR}/package/rpm-changelog)
set(CPACK_RPM_SPEC_INSTALL_POST /bin/true)
# The file system's directories belong to the system's own package; this
# one owns share/doc/t-avx512f alone.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1)
# What rpmbuild records of the build: its time is SOURCE_DATE_EPOCH, every
# file's time is clamped to it, and the host is a name, not the builder's.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${T_RPM_PACKAGER}
%define _buildhost reproducible
%define source_date_epoch_from_changelog 1
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none")
# Read by cpack for each generator: the default SOURCE_DATE_EPOCH, and no
# .deb without dpkg-shlibdeps, which names its dependencies.
find_program(T_PACK_TAR tar REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake.in
  ${CMAKE_BINARY_DIR}/package/cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package/cpack-project.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/normalise-package.cmake)
# Read by cpack on each staging tree: its directories' modes, and the
# oldest glibc the packaged t starts under.
set(T_GLIBC_FLOOR 2.17)
configure_file(${PROJECT_SOURCE_DIR}/cmake/staged-package.cmake
  ${CMAKE_BINARY_DIR}/package/staged-package.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/package/staged-package.cmake)
include(CPack)
