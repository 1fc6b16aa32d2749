# Which packages this tree can make, from the tools it finds now, and what
# to install for the others. Found at every configure, so that installing
# a tool and running the release command again is enough. Sets
# T_PACK_GENERATORS (CPack's generators to run) and T_NOT_MADE (one line a
# package that cannot be made, with why), and says both.
#
# T_RELEASE (the package preset's) makes the tree promise all four
# packages: the static tarball counts as not made too, and cpack, once it
# has made every other, fails naming those it did not make. Without it a
# tree still names a .deb or .rpm that it cannot make, and fails so.
option(T_RELEASE "Promise every package (the release): name each that cannot be made, and fail after making the rest" OFF)

# What each package needs beyond the build, PROGRAM|DEBIAN_PACKAGE each.
# CPack's Debian step runs file on every packaged file to find the ones
# that dpkg-shlibdeps must read.
set(T_DEB_NEEDS "dpkg-shlibdeps|dpkg-dev" "file|file")
set(T_RPM_NEEDS "rpmbuild|rpm")

# Looked for on PATH alone, as the shell and cpack's steps look: a tool
# that only CMake's own list of system directories finds is not found by
# the steps that run it from PATH either.
function(t_tools_missing out)
  set(missing "")
  foreach(need IN LISTS ARGN)
    string(REPLACE "|" ";" need "${need}")
    list(GET need 0 program)
    list(GET need 1 package)
    string(MAKE_C_IDENTIFIER "T_TOOL_${program}" var)
    unset(${var} CACHE)
    find_program(${var} ${program} NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH NO_CMAKE_SYSTEM_PATH)
    if(NOT ${var})
      list(APPEND missing "${program}|${package}")
    endif()
  endforeach()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

set(T_PACK_GENERATORS TGZ)
set(T_NOT_MADE "")
set(T_MISSING_PACKAGES "")
macro(t_not_made file why)
  list(APPEND T_NOT_MADE "${file}: ${why}")
endmacro()
macro(t_missing_said missing)
  set(said "")
  foreach(need IN ITEMS ${missing})
    string(REPLACE "|" ";" need "${need}")
    list(GET need 0 program)
    list(GET need 1 package)
    list(APPEND said "${program} (Debian package ${package})")
    list(APPEND T_MISSING_PACKAGES ${package})
  endforeach()
  list(JOIN said ", " said)
endmacro()

set(T_PACKAGE_STEM ${T_PACKAGE_NAME}-${PROJECT_VERSION})
if(T_RELEASE AND NOT T_STATIC_EXE)
  if(T_STATIC_MISSING_PACKAGE)
    list(APPEND T_MISSING_PACKAGES ${T_STATIC_MISSING_PACKAGE})
  endif()
  t_not_made(${T_PACKAGE_STEM}-x86_64-static.tar.gz "${T_STATIC_WHY}")
endif()
t_tools_missing(missing ${T_DEB_NEEDS})
if(missing)
  t_missing_said("${missing}")
  t_not_made(${T_PACKAGE_NAME}_${PROJECT_VERSION}_amd64.deb "not installed: ${said}")
else()
  list(APPEND T_PACK_GENERATORS DEB)
endif()
t_tools_missing(missing ${T_RPM_NEEDS})
if(missing)
  t_missing_said("${missing}")
  t_not_made(${T_PACKAGE_STEM}-1.x86_64.rpm "not installed: ${said}")
else()
  list(APPEND T_PACK_GENERATORS RPM)
endif()
list(REMOVE_DUPLICATES T_MISSING_PACKAGES)

if(T_NOT_MADE)
  # After the packages it can make, a step of CPack's that makes nothing:
  # the project's cpack settings stop it, naming what was not made, so that
  # cpack ends in failure once the rest are made rather than at the first
  # package it cannot make.
  list(APPEND T_PACK_GENERATORS External)
  # Indented, each line is said as it is, not folded.
  list(JOIN T_NOT_MADE "\n    " not_made)
  set(T_NOT_MADE_SAID "  not made:\n    ${not_made}")
  if(T_MISSING_PACKAGES)
    list(JOIN T_MISSING_PACKAGES " " install)
    string(APPEND T_NOT_MADE_SAID "\n  to make them, install: sudo apt-get install ${install}")
  endif()
  if(T_RELEASE)
    message(WARNING "The release will lack some of its packages. The others are made all the "
                    "same, and then packing fails naming these.\n${T_NOT_MADE_SAID}")
  else()
    message(STATUS "Packages that cpack cannot make here, and fails naming:\n${T_NOT_MADE_SAID}")
  endif()
  string(PREPEND T_NOT_MADE_SAID "The packages above were made; these were not.\n")
endif()
