# The release as others get it: packages that rebuild to the same bytes,
# whoever builds them and however; no .deb without its dependencies; the
# README's two ways to install, each undone to the last directory.
if(NOT T_PYTHON)
  add_test(NAME release.checks COMMAND sh -c "echo 'python3 is not installed: release not checked'; exit 77")
  set_tests_properties(release.checks PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()
set(T_RELEASE_CHECK ${T_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/release-check)

# Each packs from this tree under umask 002. The controls: CPack's own
# archives with 0775 directories, as the packages were made before.
foreach(kind tarball deb lintian)
  add_test(NAME release.${kind}_umask_002 COMMAND ${T_RELEASE_CHECK} packages ${CMAKE_BINARY_DIR} ${kind})
endforeach()
foreach(case
    "tarball|FAULT: t-avx512f-[0-9.]+-x86_64.tar.gz: t-avx512f-[0-9.]+-x86_64/share has mode 0775"
    "deb|FAULT: the .deb's member data.tar.gz has mode 0664"
    "lintian|FAULT: lintian: W: t-avx512f: non-standard-dir-perm")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 kind)
  list(GET case 1 says)
  t_fails_for(control.release.${kind}_unnormalised 1 "${says}"
    ${T_RELEASE_CHECK} packages ${CMAKE_BINARY_DIR} ${kind} --unnormalised)
  set_tests_properties(release.${kind}_umask_002 control.release.${kind}_unnormalised PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 120)
endforeach()

# dpkg-shlibdeps hidden from cpack; the control packs without the guard.
add_test(NAME release.no_degraded_deb COMMAND ${T_RELEASE_CHECK} no-shlibdeps ${CMAKE_BINARY_DIR})
t_fails_for(control.release.degraded_deb 1
  "FAULT: a .deb was made without dpkg-shlibdeps: [^\n]*Depends: \\[\\]"
  ${T_RELEASE_CHECK} no-shlibdeps ${CMAKE_BINARY_DIR} --unguarded)
set_tests_properties(release.no_degraded_deb control.release.degraded_deb PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 120)

# The README's install choices. The control: the uninstall it gave before,
# which left the package's own directory behind.
foreach(choice home root)
  add_test(NAME release.readme_install_${choice}
    COMMAND ${T_RELEASE_CHECK} readme ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR} ${choice})
endforeach()
t_fails_for(control.release.readme_old_uninstall 1
  "FAULT: share/doc/t-avx512f/ is left after uninstalling"
  ${T_RELEASE_CHECK} readme ${CMAKE_CURRENT_SOURCE_DIR}/data/readme/old-uninstall.md
    ${CMAKE_BINARY_DIR} home)

# reprotest on the release workflow, in two runs since the file order and
# a second user cannot vary together here; the control installs a file
# holding the build time. Each run takes some seconds: two builds.
foreach(run all second-user)
  add_test(NAME release.reprotest_${run}
    COMMAND ${T_RELEASE_CHECK} reprotest ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/reprotest-${run} ${run})
endforeach()
# The verdict must be a difference, and diffoscope's listing before it must
# show the stamped file.
t_fails_for(control.release.reprotest_build_time 1
  "share/doc/t-avx512f/built-at.*FAULT: reprotest found differences between the builds"
  ${T_RELEASE_CHECK} reprotest ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/reprotest-stamped all --stamped)
set_tests_properties(release.reprotest_all release.reprotest_second-user control.release.reprotest_build_time
  PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# What the README and the manual page say of a pipe nobody reads while
# SIGPIPE is ignored. The control: a t that ignores write errors.
add_test(NAME release.ignored_sigpipe
  COMMAND ${T_RELEASE_CHECK} ignored-sigpipe $<TARGET_FILE:t> ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in)
t_fails_for(control.release.ignored_sigpipe_unchecked_write 1
  "FAULT: exit status 0, standard error \\[\\], where the docs say 1"
  ${T_RELEASE_CHECK} ignored-sigpipe $<TARGET_FILE:unchecked_write>
    ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/man/t.1.in)

# The same checks as a hardened host runs them, with /tmp an empty noexec
# tmpfs: what they unpack, install and run lives in the build tree, and
# nothing of theirs, lintian's scratch included, is left in /tmp.
add_test(NAME noexec_tmp.release_lintian
  COMMAND ${T_IN_NOEXEC_TMP} ${T_RELEASE_CHECK} packages ${CMAKE_BINARY_DIR} lintian)
add_test(NAME noexec_tmp.readme_install_home
  COMMAND ${T_IN_NOEXEC_TMP} ${T_RELEASE_CHECK} readme ${PROJECT_SOURCE_DIR}/README.md
    ${CMAKE_BINARY_DIR} home)
# reprotest builds a copy of the tree, running its scripts, in a directory
# of its own: as root on such a host too.
add_test(NAME noexec_tmp.reprotest_all
  COMMAND ${T_IN_NOEXEC_TMP} ${T_RELEASE_CHECK} reprotest ${PROJECT_SOURCE_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/reprotest-noexec-tmp all)
set(T_NOEXEC_RELEASE_TESTS noexec_tmp.release_lintian noexec_tmp.readme_install_home
  noexec_tmp.reprotest_all)
if(TARGET t_portable)
  add_test(NAME noexec_tmp.portable_packaged
    COMMAND ${T_IN_NOEXEC_TMP} ${T_PACKAGED_T} $<TARGET_FILE:t_portable> ${T_DPKG_DEB})
  list(APPEND T_NOEXEC_RELEASE_TESTS noexec_tmp.portable_packaged)
endif()
set_tests_properties(${T_NOEXEC_RELEASE_TESTS} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
set_tests_properties(noexec_tmp.reprotest_all PROPERTIES TIMEOUT 300)
