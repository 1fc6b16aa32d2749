# What is installed, and the packages made of it: two .tar.gz, a .deb and an .rpm.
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

# CHANGELOG.md in each package family's own form, every entry of it: as
# Debian reads a change log (the .deb's changelog.gz, a native package's),
# and as the .rpm's %changelog. Each entry is a heading "## VERSION (DATE)"
# and its items "- ...", continued by indented lines.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md T_CHANGELOG_LINES)
set(T_DEB_CHANGELOG "")
set(T_RPM_CHANGELOG "")
set(T_DEB_ENTRY_END "")
foreach(line IN LISTS T_CHANGELOG_LINES)
  if(line MATCHES "^## ([0-9.]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
    set(version ${CMAKE_MATCH_1})
    set(day ${CMAKE_MATCH_2})
    execute_process(COMMAND date -u -R -d ${day} OUTPUT_VARIABLE rfc2822
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    t_date_read(${rc})
    execute_process(COMMAND date -u "+%a %b %d %Y" -d ${day} OUTPUT_VARIABLE rpm_day
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    t_date_read(${rc})
    string(APPEND T_DEB_CHANGELOG "${T_DEB_ENTRY_END}"
      "${T_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n")
    set(T_DEB_ENTRY_END "\n -- ${T_PACKAGE_MAINTAINER}  ${rfc2822}\n\n")
    if(NOT T_RPM_CHANGELOG STREQUAL "")
      string(APPEND T_RPM_CHANGELOG "\n")
    endif()
    string(APPEND T_RPM_CHANGELOG "* ${rpm_day} ${T_PACKAGE_MAINTAINER} - ${version}-1\n")
  elseif(line MATCHES "^## ")
    message(FATAL_ERROR "CHANGELOG.md: the heading \"${line}\" is not \"## VERSION (YYYY-MM-DD)\"")
  elseif(NOT T_DEB_ENTRY_END STREQUAL "" AND line MATCHES "^- (.*)")
    string(APPEND T_DEB_CHANGELOG "  * ${CMAKE_MATCH_1}\n")
    string(APPEND T_RPM_CHANGELOG "- ${CMAKE_MATCH_1}\n")
  elseif(NOT T_DEB_ENTRY_END STREQUAL "" AND line MATCHES "^  +(.*)")
    string(APPEND T_DEB_CHANGELOG "    ${CMAKE_MATCH_1}\n")
    string(APPEND T_RPM_CHANGELOG "  ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(REPLACE "`" "" T_DEB_CHANGELOG "${T_DEB_CHANGELOG}")
string(REPLACE "`" "" T_RPM_CHANGELOG "${T_RPM_CHANGELOG}")
string(REGEX REPLACE "\n\n$" "\n" T_DEB_CHANGELOG "${T_DEB_CHANGELOG}${T_DEB_ENTRY_END}")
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
# CHANGELOG.md is the change log of the install and the tarballs; the
# .deb alone adds Debian's form of it (cmake/staged-package.cmake).
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${T_DOCDIR})

set(CPACK_PACKAGE_NAME ${T_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The authors of t")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tell whether this machine can run AVX-512F instructions")
set(CPACK_PACKAGE_FILE_NAME ${T_PACKAGE_NAME}-${PROJECT_VERSION}-x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/release-tools.cmake)
set(CPACK_GENERATOR ${T_PACK_GENERATORS})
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
# The licence marked as one (rpm -qL), where the other packages have it.
set(CPACK_RPM_USER_FILELIST "%license /usr/${T_DOCDIR}/copyright")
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
