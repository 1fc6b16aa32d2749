# A packaging fault for the controls: a Debian change log in a package
# that is not a .deb, as installing the .deb's changelog.gz everywhere
# would put one there. Run by cpack as an install script, as
# extra-file.cmake is.
if("$ENV{DESTDIR}" STREQUAL "")
  set(prefix ${CPACK_TEMPORARY_DIRECTORY})
else()
  set(prefix ${CPACK_PACKAGING_INSTALL_PREFIX})
endif()
file(WRITE ${prefix}/share/doc/t-avx512f/changelog.Debian
  "t-avx512f (1.0) unstable; urgency=medium\n\n  * First release.\n\n"
  " -- The authors of t <t@t.invalid>  Fri, 18 Dec 2026 00:00:00 +0000\n")
