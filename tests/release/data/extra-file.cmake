# A packaging fault for the controls: the source shipped beside the
# licence, as install(FILES t.cpp DESTINATION ${T_DOCDIR}) would ship it.
# Run by cpack as an install script of each package: into its staging tree
# directly, or under the prefix where DESTDIR holds that tree.
if("$ENV{DESTDIR}" STREQUAL "")
  set(prefix ${CPACK_TEMPORARY_DIRECTORY})
else()
  set(prefix ${CPACK_PACKAGING_INSTALL_PREFIX})
endif()
file(INSTALL ${CMAKE_CURRENT_LIST_DIR}/../../../t.cpp DESTINATION ${prefix}/share/doc/t-avx512f)
