# Run by cpack on each package's staging tree (CPACK_TEMPORARY_DIRECTORY),
# once the project is installed there and before the package is made of it.

# Directories 0755 whoever packs: CPack makes the tree's top ones (usr/)
# itself, under the umask of whoever runs it, before the install runs.
execute_process(COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -type d -exec chmod 0755 {} +
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "setting 0755 on the directories of ${CPACK_TEMPORARY_DIRECTORY} failed")
endif()

# Debian's change log, which its policy wants in every package's doc
# directory, goes into the .deb alone: the tarballs and the .rpm carry
# CHANGELOG.md, and the .rpm has the same entries as its %changelog.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB_RECURSE logs LIST_DIRECTORIES false
    ${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/@T_PACKAGE_NAME@/CHANGELOG.md)
  if(NOT logs)
    message(FATAL_ERROR "no .deb made: no share/doc/@T_PACKAGE_NAME@/CHANGELOG.md in "
                        "${CPACK_TEMPORARY_DIRECTORY}, beside which Debian's change log goes")
  endif()
  list(GET logs 0 log)
  get_filename_component(doc ${log} DIRECTORY)
  file(COPY "@CMAKE_BINARY_DIR@/package/changelog.gz" DESTINATION ${doc}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# Every package promises glibc @T_GLIBC_FLOOR@ or later: none is made of a
# t that needs a newer symbol, whichever build tree it comes from.
file(GLOB_RECURSE programs LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*)
list(FILTER programs INCLUDE REGEX "/bin/t$")
if(NOT programs)
  message(FATAL_ERROR "no bin/t in ${CPACK_TEMPORARY_DIRECTORY}: nothing to package")
endif()
set(objdump "@CMAKE_OBJDUMP@")
if(NOT objdump)
  message(FATAL_ERROR "no ${CPACK_GENERATOR} package made: objdump (Debian package binutils), "
                      "which reads the glibc versions that bin/t needs, was not found")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND ${objdump} -T ${program} OUTPUT_VARIABLE symbols
    ERROR_VARIABLE error RESULT_VARIABLE status)
  # A static executable that is not PIE has no dynamic symbols to read.
  if(NOT status EQUAL 0 AND NOT error MATCHES "not a dynamic object")
    message(FATAL_ERROR "objdump -T ${program} failed: ${status} ${error}")
  endif()
  string(REGEX MATCHALL "\\(GLIBC_[0-9.]+\\)[ \t]+[^ \t\n]+" needs "${symbols}")
  set(above "")
  foreach(need IN LISTS needs)
    string(REGEX REPLACE "^\\(GLIBC_([0-9.]+)\\)[ \t]+(.*)$" "\\2@GLIBC_\\1" need "${need}")
    string(REGEX REPLACE ".*@GLIBC_" "" version "${need}")
    if(version VERSION_GREATER "@T_GLIBC_FLOOR@")
      list(APPEND above ${need})
    endif()
  endforeach()
  if(above)
    list(JOIN above ", " above)
    file(RELATIVE_PATH where ${CPACK_TEMPORARY_DIRECTORY} ${program})
    message(FATAL_ERROR "no ${CPACK_GENERATOR} package made: its ${where} needs ${above}, "
                        "above the GLIBC_@T_GLIBC_FLOOR@ that the packages promise. The release's "
                        "t is built against the old-glibc sysroot (T_PORTABLE=ON, as the package "
                        "preset has it): cmake --workflow --preset package")
  endif()
endforeach()
