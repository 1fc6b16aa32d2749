# The release as others get it: packages that rebuild to the same bytes,
# whoever builds them and however; no .deb without its dependencies; the
# README's two ways to install, each undone to the last directory.
if(NOT T_PYTHON)
  add_test(NAME release.checks COMMAND sh -c "echo 'python3 is not installed: release not checked'; exit 77")
  set_tests_properties(release.checks PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()
set(T_RELEASE_CHECK ${T_PYTHON} ${T_JUDGES}/release-check)
# release-check's own limit (--within) bounds its own work and sits below
# the test's timeout, so that it is release-check that says what hung, not
# CTest. The packing of a tree is taken in turns (install.lock), and the
# waits for a turn, which grow with the tests run beside it, count towards
# the timeout only: a check that packs three times, waiting behind the
# others on a busy machine, had run out of a shared limit with nothing hung.
set(T_RELEASE_WITHIN 240)
set(T_REPROTEST_WITHIN 540)
set(T_RELEASE_TIMEOUT 900)
set(T_REPROTEST_TIMEOUT 1200)

# T_TURN_HELD DIR MODE SECONDS COMMAND...: COMMAND run once a process holds
# DIR's lock (flock -MODE) for SECONDS.
set(T_TURN_HELD sh -c "lock=$1/install.lock
: >>\"$lock\" || exit 2
flock -$2 \"$lock\" sleep $3 &
held=$!
n=0
while flock -n -x \"$lock\" true
do
  n=$((n + 1))
  [ $n -lt 100 ] || exit 2
  sleep 0.05
done
shift 3
\"$@\"
s=$?
wait $held
exit $s" sh)

# The shell judges that pack wait for the tree's packing turn, shared, up
# to --turn-within; package_test's installs and packing wait for it alone
# up to T_TURN_WITHIN. The controls: the lock held exclusive (for
# package_test, shared, on this tree's own lock, which it names) past a
# bound of 1 s. Each must stop at the wait, naming the lock and the bound:
# a judge without the wait runs on to its made-up cpack (false) and says
# that cpack failed; one whose wait has no bound says so 3 s later.
set(T_TURN_JUDGE_TESTS)
foreach(case
    "packaged_t|${T_JUDGES}/packaged-t,false,strip,portable_test,t"
    "static_tarball|${T_JUDGES}/static-tarball,false,strip,static_test,t"
    "packaged_segments|${PROJECT_SOURCE_DIR}/tests/bytes/packaged-segments,false,same-segments,t")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 use)
  string(REPLACE "," ";" use "${use}")
  list(POP_FRONT use judge)
  set(tree ${CMAKE_CURRENT_BINARY_DIR}/turn_not_had_${name})
  file(MAKE_DIRECTORY ${tree})
  t_fails_for(control.release.turn_not_had_${name} 1
    "WRONG: the tree's packing turn \\([^\n]*/turn_not_had_${name}/install.lock\\) was not had within 1 s"
    ${T_TURN_HELD} ${tree} x 3 ${judge} ${tree} ${use} --turn-within 1)
  list(APPEND T_TURN_JUDGE_TESTS control.release.turn_not_had_${name})
endforeach()
set_tests_properties(${T_TURN_JUDGE_TESTS} PROPERTIES TIMEOUT 30)
t_control(control.release.turn_not_had_package_test
  "Install.ProgramRunsFromThePrefix=the tree's install turn (${CMAKE_BINARY_DIR}/install.lock) was not had within 1 s"
  -- ${T_TURN_HELD} ${CMAKE_BINARY_DIR} s 3 env T_TURN_WITHIN=1 $<TARGET_FILE:package_test>
  --gtest_filter=Install.ProgramRunsFromThePrefix)

# The packages are made and checked in one tree (T_RELEASE_CHECKS; the
# clang preset leaves them to the gcc one). What is checked is the
# packaging's: modes, owners, times, contents, dependencies, a rebuild's
# bytes. The package preset, which makes the release, packs g++'s t, and
# the checks here that build that preset from the source build it with g++
# whichever tree runs them. Each tree still judges its own t as the README
# installs it (below).
if(T_RELEASE_CHECKS)
# release-check's finders on archives made up with one fault each: as root,
# CPack's own packages are root's already and carry the release's times, so
# the packages alone never show the owner, time or gzip checks failing. The
# controls: each check turned off (data/unchecked.tsv) must
# leave a made-up fault unnamed.
add_test(NAME release.checks_made_up_archives
  COMMAND ${T_RELEASE_CHECK} made-up ${CMAKE_BINARY_DIR} --within 20 --turn-within 5)
set(T_MADE_UP_TESTS release.checks_made_up_archives)
foreach(case
    "owner_unchecked|made-up tarball, an entry of uid 1000: the finder said \\[\\], not \\['made-up.tar.gz: t/bin/t belongs to root:root \\(1000:0\\)"
    "mtime_unchecked|made-up tarball, an entry a second after the epoch: the finder said \\[\\], not \\['made-up.tar.gz: t/bin/t has time"
    "gzip_time_unchecked|made-up tarball, a gzip header with a time: the finder said \\[\\], not \\['made-up.tar.gz: the gzip header holds a time"
    "mode_unchecked|made-up tarball, a directory 0775: the finder said \\[\\], not \\['made-up.tar.gz: t/bin has mode 0775'"
    "ar_member_unchecked|made-up .deb, an ar member 0664: the finder said \\[\\], not \\[\"the .deb's member data.tar.gz has mode 0664 owner 0:0"
    "members_unchecked|made-up .deb, ar members out of order: the finder said \\[\\], not \\[\"[^\n]*made-up.deb: members"
    "inner_tars_unchecked|made-up .deb, a data.tar.gz with a directory 0775: the finder said \\[\\], not \\['data.tar.gz: t/bin has mode 0775'"
    "sums_unchecked|made-up checksums, a checksum file of other bytes: the finder said \\[\\], not \\['sha256sum -c made-up.tar.gz.sha256: made-up.tar.gz: FAILED'"
    "sums_path_unchecked|made-up checksums, a checksum file naming the package by its path: the finder said \\[\\], not \\[[\"']made-up.tar.gz.sha256 names \\[[\"']/"
    "sums_missing_unchecked|made-up checksums, a package without its checksum file: the finder said \\[\\], not \\['made-up.tar.gz has no checksum file made-up.tar.gz.sha256'"
    "debian_log_unchecked|made-up tarball, a Debian change log, compressed: the finder said \\[\\], not \\['made-up.tar.gz: t/share/doc/README is a Debian change log'"
    "rpm_changelog_unchecked|made-up %changelog, the newest entry alone: the finder said \\[\\], not \\[\"the .rpm's %changelog lacks CHANGELOG.md's entry 1.0"
    "rpm_licence_unchecked|made-up licence, no licence marked: the finder said \\[\\], not \\[\"rpm -qpL lists \\[\\], not"
    "glibc_relation_unchecked|made-up .rpm, glibc required above the floor: the finder said \\[\\], not \\['the .rpm requires \\[glibc >= 2.34\\], which not every glibc from 2.17 on meets")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 check)
  list(GET case 1 says)
  # Made when the control runs; a row that no longer applies fails it, STALE.
  t_fails_for(control.release.made_up_${check} 1 "FAULT: ${says}"
    ${T_RUNNERS}/with-made-up ${T_PYTHON} ${T_JUDGES}/release-check
    ${CMAKE_CURRENT_LIST_DIR}/data/unchecked.tsv ${check} ${CMAKE_CURRENT_BINARY_DIR}/release-check-${check}
    ${T_PYTHON} ${CMAKE_CURRENT_BINARY_DIR}/release-check-${check} made-up ${CMAKE_BINARY_DIR}
    --within 20 --turn-within 5)
  list(APPEND T_MADE_UP_TESTS control.release.made_up_${check})
endforeach()
# Out of its --within, release-check names what it waited for; the control:
# a program that never ends, given what is left of 3 s.
t_fails_for(control.release.out_of_time 1
  "FAULT: [^\n]*/release/data/hangs did not end within the [0-9]+ s left of --within 3"
  ${T_RELEASE_CHECK} ignored-sigpipe ${CMAKE_CURRENT_LIST_DIR}/data/hangs
    ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/man/t.1.in --within 3 --turn-within 5)
set_tests_properties(${T_MADE_UP_TESTS} control.release.out_of_time PROPERTIES TIMEOUT 30)
# The tree's turn (install.lock) held by another process: the wait for it
# ends at --turn-within, naming the lock, whether packing waits behind an
# install or an install behind packing; and a wait had in the end is not
# counted in --within (given 3 s and kept 5 s, cpack still runs: on this
# made-up tree it finds no config). The control counts it. Each made-up
# tree holds the cache line the packages verb reads, and a lock of its own.
set(T_TURN_TESTS)
foreach(case
    "control.release.turn_not_had_packing|x|packages,tarball,--turn-within,2,--within,20|FAULT: the tree's packing turn \\([^\n]*/turn_not_had_packing/install.lock\\) was not had within 2 s"
    "control.release.turn_not_had_install|s|install-umask,--turn-within,2,--within,20|FAULT: the tree's install turn \\([^\n]*/turn_not_had_install/install.lock\\) was not had within 2 s"
    "release.turn_wait_not_counted|x|packages,tarball,--within,3,--turn-within,20|CPack Error: Cannot find CPack config file[^\n]*\n(.*\n)?FAULT: cpack failed \\(1\\)")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 mode)
  list(GET case 2 use)
  string(REPLACE "," ";" use "${use}")
  list(GET case 3 says)
  list(POP_FRONT use verb)
  string(REGEX REPLACE "^.*\\." "" tree "${name}")
  set(tree ${CMAKE_CURRENT_BINARY_DIR}/${tree})
  file(WRITE ${tree}/CMakeCache.txt "CMAKE_HOME_DIRECTORY:INTERNAL=${PROJECT_SOURCE_DIR}\n")
  t_fails_for(${name} 1 "${says}"
    ${T_TURN_HELD} ${tree} ${mode} 5 ${T_RELEASE_CHECK} ${verb} ${tree} ${use})
  list(APPEND T_TURN_TESTS ${name})
endforeach()
set(tree ${CMAKE_CURRENT_BINARY_DIR}/turn_wait_counted)
file(WRITE ${tree}/CMakeCache.txt "CMAKE_HOME_DIRECTORY:INTERNAL=${PROJECT_SOURCE_DIR}\n")
t_fails_for(control.release.turn_wait_counted 1
  "FAULT: no time was left for cpack of the 3 s of --within"
  ${T_RUNNERS}/with-made-up ${T_PYTHON} ${T_JUDGES}/release-check ${CMAKE_CURRENT_LIST_DIR}/data/turn.tsv
  turn_wait_counted ${tree}/release-check-turn-counted
  ${T_TURN_HELD} ${tree} x 5 ${T_PYTHON} ${tree}/release-check-turn-counted packages ${tree} tarball
  --within 3 --turn-within 20)
# --turn-within bounds all of one run's waits together, not each: two
# waits of 3 s each under 4 s must be named. same-bytes packs four times;
# here each cpack is a stand-in that makes nothing and, the first time,
# hands the lock on to a holder that keeps it 3 s more (data/turn-again).
# With each wait bounded alone, the check ran on: FAULT: made [], not the
# 3 packages.
set(tree ${CMAKE_CURRENT_BINARY_DIR}/turn_not_had_twice)
t_fails_for(control.release.turn_not_had_twice 1
  "FAULT: the tree's packing turn \\([^\n]*/turn_not_had_twice/install.lock\\) was not had within [0-9]+ s, what was left of --turn-within 4"
  sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && PATH=\"$2:$PATH\" T_TURN_AGAIN=3 && export PATH T_TURN_AGAIN && shift 2 && exec \"$@\"" sh
  ${tree} ${CMAKE_CURRENT_LIST_DIR}/data/turn-again
  ${T_TURN_HELD} ${tree} x 3 ${T_RELEASE_CHECK} same-bytes ${tree} --within 20 --turn-within 4)
list(APPEND T_TURN_TESTS control.release.turn_not_had_twice)
set_tests_properties(${T_TURN_TESTS} control.release.turn_wait_counted PROPERTIES TIMEOUT 30)

# The release command's configure and build presets set nothing that the
# g++ tree's (preset gcc) does not, but what chooses the targets and
# packages made: no flag, no environment, no other compiler. Read alone, in
# well under a second. The controls: the package preset told -O0, or given
# CXXFLAGS (data/preset.tsv).
add_test(NAME release.package_preset_as_judged
  COMMAND ${T_RELEASE_CHECK} preset ${PROJECT_SOURCE_DIR}/CMakePresets.json gcc
    --within 20 --turn-within 5)
set(T_PRESET_TESTS release.package_preset_as_judged)
foreach(case
    "unoptimised|the configure preset package sets cacheVariables CMAKE_CXX_FLAGS_RELEASE \"-O0 -DNDEBUG\", the judged gcc unset"
    "environment_flags|the configure preset package sets environment CXXFLAGS \"-O0\", the judged gcc unset")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 row)
  list(GET case 1 says)
  t_fails_for(control.release.package_preset_${row} 1 "FAULT: ${says}"
    ${T_RUNNERS}/with-made-up ${T_PYTHON} ${PROJECT_SOURCE_DIR}/CMakePresets.json
    ${CMAKE_CURRENT_LIST_DIR}/data/preset.tsv ${row} ${CMAKE_CURRENT_BINARY_DIR}/presets-${row}.json
    ${T_RELEASE_CHECK} preset ${CMAKE_CURRENT_BINARY_DIR}/presets-${row}.json gcc
    --within 20 --turn-within 5)
  list(APPEND T_PRESET_TESTS control.release.package_preset_${row})
endforeach()
set_tests_properties(${T_PRESET_TESTS} PROPERTIES TIMEOUT 30)

# No package is made of a t that needs glibc above 2.17: where this tree
# has no portable t, the checks below that pack are one visible skip.
if(NOT TARGET t_portable)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/release.packages_without_portable_t.why
    "no package made here, so none checked: cpack refuses the host-glibc t, and ${T_PORTABLE_WHY}\n")
  add_test(NAME release.packages_without_portable_t
    COMMAND sh -c "cat \"$1\"; exit 77" sh ${CMAKE_CURRENT_BINARY_DIR}/release.packages_without_portable_t.why)
  set_tests_properties(release.packages_without_portable_t PROPERTIES SKIP_RETURN_CODE 77)
else()
# The packaging as it was before it set its directories' modes itself,
# built once for the controls below.
set(T_UNFIXED ${CMAKE_CURRENT_BINARY_DIR}/release-unfixed)
add_test(NAME release.unfixed_tree
  COMMAND ${T_RELEASE_CHECK} unfixed-tree ${PROJECT_SOURCE_DIR} ${T_SYSROOT_DIR} ${T_UNFIXED}
    --within ${T_RELEASE_WITHIN})
set_tests_properties(release.unfixed_tree PROPERTIES FIXTURES_SETUP release_unfixed)

# Each packs from this tree under umask 002, 027 and 077. The controls:
# that packaging with CPack's own archives and 0775 directories, as the
# packages were made before; and the same packaging under 077 and 027.
foreach(kind tarball deb lintian rpm rpmlint)
  foreach(umask 002 027 077)
    add_test(NAME release.${kind}_umask_${umask}
      COMMAND ${T_RELEASE_CHECK} packages ${CMAKE_BINARY_DIR} ${kind} --umask ${umask}
        --within ${T_RELEASE_WITHIN})
    set_tests_properties(release.${kind}_umask_${umask} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT ${T_RELEASE_TIMEOUT})
  endforeach()
endforeach()
foreach(case
    "tarball|FAULT: t-avx512f-[0-9.]+-x86_64.tar.gz: t-avx512f-[0-9.]+-x86_64/share has mode 0775"
    "deb|FAULT: the .deb's member data.tar.gz has mode 0664"
    "lintian|FAULT: lintian: W: t-avx512f: non-standard-dir-perm")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 kind)
  list(GET case 1 says)
  t_fails_for(control.release.${kind}_unnormalised 1 "${says}"
    ${T_RELEASE_CHECK} packages ${T_UNFIXED}/build ${kind} --unnormalised
      --within ${T_RELEASE_WITHIN})
  set_tests_properties(control.release.${kind}_unnormalised PROPERTIES
    FIXTURES_REQUIRED release_unfixed)
  set_tests_properties(release.${kind}_umask_002 control.release.${kind}_unnormalised PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT ${T_RELEASE_TIMEOUT})
endforeach()

# dpkg-shlibdeps hidden from cpack; the control packs without the guard.
add_test(NAME release.no_degraded_deb
  COMMAND ${T_RELEASE_CHECK} no-shlibdeps ${CMAKE_BINARY_DIR} --within ${T_RELEASE_WITHIN})
t_fails_for(control.release.degraded_deb 1
  "FAULT: a .deb was made without dpkg-shlibdeps: [^\n]*Depends: \\[\\]"
  ${T_RELEASE_CHECK} no-shlibdeps ${CMAKE_BINARY_DIR} --unguarded --within ${T_RELEASE_WITHIN})
set_tests_properties(release.no_degraded_deb control.release.degraded_deb PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT ${T_RELEASE_TIMEOUT})
# rpmbuild hidden from cpack: no .rpm, and the Debian package that gives it
# named. The control packs without the guard: CPack's own message names
# no package to install.
add_test(NAME release.no_rpm_without_rpmbuild
  COMMAND ${T_RELEASE_CHECK} no-rpmbuild ${CMAKE_BINARY_DIR} --within ${T_RELEASE_WITHIN})
t_fails_for(control.release.rpmbuild_unguarded 1
  "FAULT: cpack's message does not name the Debian package rpm"
  ${T_RELEASE_CHECK} no-rpmbuild ${CMAKE_BINARY_DIR} --unguarded --within ${T_RELEASE_WITHIN})
set_tests_properties(release.no_rpm_without_rpmbuild control.release.rpmbuild_unguarded
  PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${T_RELEASE_TIMEOUT})

# The .rpm made with one setting of cmake/packaging.cmake undone, each of
# which the checks above must name.
foreach(case
    "rpm_unreproducible|rpm|CPACK_RPM_SPEC_MORE_DEFINE=|FAULT: the .rpm's BUILDHOST is \\[[^]\n]*\\], not \\[reproducible\\]\n(.*\n)?FAULT: the .rpm names no packager\n(.*\n)?FAULT: the .rpm's BUILDTIME is [0-9]+, not [0-9]+"
    "rpm_owns_standard_dirs|rpm|CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION=|FAULT: the .rpm owns the directory /usr/share/man, which is not its own\nFAULT: the .rpm owns the directory /usr/share/man/man1, which is not its own"
    "rpm_licence_unknown|rpm|CPACK_RPM_PACKAGE_LICENSE=unknown|FAULT: the .rpm's LICENSE is \\[unknown\\], not \\[MIT\\]"
    "rpm_requires_unread|rpm|CPACK_RPM_PACKAGE_AUTOREQPROV=OFF|FAULT: the .rpm requires no libc.so.6 \\(rpmbuild read no dependency\\)"
    "rpmlint_summary|rpmlint|CPACK_RPM_PACKAGE_SUMMARY=tell whether this machine can run AVX-512F instructions|FAULT: rpmlint: t-avx512f.x86_64: W: summary-not-capitalized"
    "rpm_changelog_cpacks|rpm|CPACK_RPM_CHANGELOG_FILE=|FAULT: the .rpm's %changelog entry [0-9.]+ \\(2010-07-04\\) is not CHANGELOG.md's [0-9.]+ \\([0-9-]+\\): \\[Generated by CPack RPM"
    "rpm_licence_unmarked|rpm|CPACK_RPM_USER_FILELIST=|FAULT: rpm -qpL lists \\[\\], not \\['/usr/share/doc/t-avx512f/copyright'\\]")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 kind)
  list(GET case 2 define)
  list(GET case 3 says)
  t_fails_for(control.release.${name} 1 "${says}"
    ${T_RELEASE_CHECK} packages ${CMAKE_BINARY_DIR} ${kind} --define ${define}
      --within ${T_RELEASE_WITHIN})
  set_tests_properties(control.release.${name} PROPERTIES SKIP_RETURN_CODE 77
    TIMEOUT ${T_RELEASE_TIMEOUT})
endforeach()

# A tarball holds no Debian change log, by any name. The control: an
# install script of cpack's that adds one beside CHANGELOG.md.
t_fails_for(control.release.tarball_debian_log 1
  "FAULT: t-avx512f-[0-9.]+-x86_64.tar.gz: t-avx512f-[0-9.]+-x86_64/share/doc/t-avx512f/changelog.Debian is a Debian change log"
  ${T_RELEASE_CHECK} packages ${CMAKE_BINARY_DIR} tarball
    --define CPACK_INSTALL_SCRIPTS=${CMAKE_CURRENT_LIST_DIR}/data/debian-log.cmake
    --within ${T_RELEASE_WITHIN})
set_tests_properties(control.release.tarball_debian_log PROPERTIES SKIP_RETURN_CODE 77
  TIMEOUT ${T_RELEASE_TIMEOUT})

# Each package holds exactly the files and directories installed. The
# control: an install script of cpack's that ships t.cpp beside the licence.
foreach(case
    "tarball|t-avx512f-[0-9.]+-x86_64-static.tar.gz holds share/doc/t-avx512f/t.cpp, which is not packaged\nFAULT: t-avx512f-[0-9.]+-x86_64.tar.gz holds share/doc/t-avx512f/t.cpp"
    "deb|t-avx512f_[0-9.]+_amd64.deb holds share/doc/t-avx512f/t.cpp"
    "rpm|t-avx512f-[0-9.]+-1.x86_64.rpm holds /usr/share/doc/t-avx512f/t.cpp")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 kind)
  list(GET case 1 says)
  t_fails_for(control.release.${kind}_extra_file 1 "FAULT: ${says}, which is not packaged"
    ${T_RELEASE_CHECK} packages ${CMAKE_BINARY_DIR} ${kind}
      --define CPACK_INSTALL_SCRIPTS=${CMAKE_CURRENT_LIST_DIR}/data/extra-file.cmake
      --within ${T_RELEASE_WITHIN})
  set_tests_properties(control.release.${kind}_extra_file PROPERTIES SKIP_RETURN_CODE 77
    TIMEOUT ${T_RELEASE_TIMEOUT})
endforeach()

# Every path the README and the page name inside a tarball is an entry of
# the tarballs cpack makes here: a file, executable where they say to run
# it. The controls: the README's tarball row and the page's entry for it
# running a t at the directory's top, which the tarball does not hold.
set(T_TARBALL_DOCS ${CMAKE_CURRENT_BINARY_DIR}/tarball-paths)
file(READ ${PROJECT_SOURCE_DIR}/README.md t_text)
string(REPLACE "run `t-avx512f-${PROJECT_VERSION}-x86_64/bin/t`" "run `t-avx512f-${PROJECT_VERSION}-x86_64/t`"
  t_wrong "${t_text}")
file(READ ${PROJECT_SOURCE_DIR}/man/t.1.in t_page)
string(REPLACE "run its\n.BR bin/t ." "run its\n.BR t ." t_wrong_page "${t_page}")
if(t_wrong STREQUAL t_text OR t_wrong_page STREQUAL t_page)
  message(FATAL_ERROR "README.md or man/t.1.in no longer runs the tarball's bin/t as it did: "
                      "control.release.tarball_paths_* have nothing to change")
endif()
file(WRITE ${T_TARBALL_DOCS}/readme-top-t.md "${t_wrong}")
file(WRITE ${T_TARBALL_DOCS}/page-top-t.1.in "${t_wrong_page}")
add_test(NAME release.tarball_paths
  COMMAND ${T_RELEASE_CHECK} tarball-paths ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in --within ${T_RELEASE_WITHIN})
t_fails_for(control.release.tarball_paths_readme_top_t 1
  "FAULT: [^\n]*/readme-top-t\\.md names t-avx512f-[0-9.]+-x86_64/t, which t-avx512f-[0-9.]+-x86_64\\.tar\\.gz does not hold \\(it holds [^\n]*t-avx512f-[0-9.]+-x86_64/bin/t"
  ${T_RELEASE_CHECK} tarball-paths ${CMAKE_BINARY_DIR} ${T_TARBALL_DOCS}/readme-top-t.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in --within ${T_RELEASE_WITHIN})
t_fails_for(control.release.tarball_paths_page_top_t 1
  "FAULT: [^\n]*/page-top-t\\.1\\.in names t-avx512f-[0-9.]+-x86_64/t, which t-avx512f-[0-9.]+-x86_64\\.tar\\.gz does not hold"
  ${T_RELEASE_CHECK} tarball-paths ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/README.md
    ${T_TARBALL_DOCS}/page-top-t.1.in --within ${T_RELEASE_WITHIN})
set_tests_properties(release.tarball_paths control.release.tarball_paths_readme_top_t
  control.release.tarball_paths_page_top_t PROPERTIES SKIP_RETURN_CODE 77
  TIMEOUT ${T_RELEASE_TIMEOUT})

# The .deb's Depends and the .rpm's requires are met by every glibc from
# 2.17 on, as the README and the page promise. The controls: each package
# made with a dependency of its own on a newer one.
foreach(case
    "deb_depends_above_floor|deb|CPACK_DEBIAN_PACKAGE_DEPENDS=libc6 (>= 2.36)|FAULT: the .deb depends on \\[libc6 \\(>= 2.36\\)\\], which not every glibc from 2.17 on meets"
    "rpm_requires_above_floor|rpm|CPACK_RPM_PACKAGE_REQUIRES=glibc >= 2.34|FAULT: the .rpm requires \\[glibc >= 2.34\\], which not every glibc from 2.17 on meets")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 kind)
  list(GET case 2 define)
  list(GET case 3 says)
  t_fails_for(control.release.${name} 1 "${says}"
    ${T_RELEASE_CHECK} packages ${CMAKE_BINARY_DIR} ${kind} --define ${define}
      --within ${T_RELEASE_WITHIN})
  set_tests_properties(control.release.${name} PROPERTIES SKIP_RETURN_CODE 77
    TIMEOUT ${T_RELEASE_TIMEOUT})
endforeach()

# The same bytes under umask 022, 002, 027 and 077, and cmake --install
# under 077 making 0755 directories. The controls: each of these, and the
# packages under 077 and 027, from the unfixed packaging.
add_test(NAME release.same_bytes_any_umask
  COMMAND ${T_RELEASE_CHECK} same-bytes ${CMAKE_BINARY_DIR} --within ${T_RELEASE_WITHIN})
add_test(NAME release.install_umask_077
  COMMAND ${T_RELEASE_CHECK} install-umask ${CMAKE_BINARY_DIR} --within ${T_RELEASE_WITHIN})
set(T_UNFIXED_CONTROLS)
foreach(case
    "deb_umask_077|packages,deb,--umask,077|FAULT: data.tar.gz: ./usr has mode 0700"
    "lintian_umask_027|packages,lintian,--umask,027|FAULT: lintian: W: t-avx512f: non-standard-dir-perm 0750 != 0755 \\[usr/\\]"
    "rpm_umask_077|packages,rpm,--umask,077|FAULT: the .rpm's /usr/share/doc/t-avx512f has mode 0700"
    "same_bytes|same-bytes|FAULT: t-avx512f_1.0_amd64.deb differs by umask: 022 [0-9a-f]+, 002 [0-9a-f]+, 027 [0-9a-f]+, 077"
    "install_umask|install-umask|FAULT: cmake --install under umask 077 made new prefix/share/doc/t-avx512f 0700")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 use)
  string(REPLACE "," ";" use "${use}")
  list(GET case 2 says)
  list(GET use 0 verb)
  list(REMOVE_AT use 0)
  t_fails_for(control.release.${name}_unfixed 1 "${says}"
    ${T_RELEASE_CHECK} ${verb} ${T_UNFIXED}/build ${use} --within ${T_RELEASE_WITHIN})
  list(APPEND T_UNFIXED_CONTROLS control.release.${name}_unfixed)
endforeach()
set_tests_properties(${T_UNFIXED_CONTROLS} PROPERTIES FIXTURES_REQUIRED release_unfixed)
set_tests_properties(release.same_bytes_any_umask release.install_umask_077 release.unfixed_tree
  ${T_UNFIXED_CONTROLS} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${T_RELEASE_TIMEOUT})

# The packages made from a package directory with a space and an
# apostrophe in its path, as from a plain one. The control: the RPM step
# as CMake has it, which refuses such a path.
add_test(NAME release.spaced_path
  COMMAND ${T_RELEASE_CHECK} spaced-path ${CMAKE_BINARY_DIR} --within ${T_RELEASE_WITHIN})
t_fails_for(control.release.spaced_path_cmake_rpm 1
  "FAULT: cpack into [^\n]*it's a dir/with spaces/out\\] failed \\(1\\): [^\n]*can't handle paths with spaces"
  ${T_RUNNERS}/with-made-up ${T_PYTHON} ${CMAKE_BINARY_DIR}/package/cpack-project.cmake
  ${CMAKE_CURRENT_LIST_DIR}/data/rpm-space.tsv module_path_unset
  ${CMAKE_CURRENT_BINARY_DIR}/cpack-project-cmake-rpm.cmake
  ${T_RELEASE_CHECK} spaced-path ${CMAKE_BINARY_DIR}
  --define CPACK_PROJECT_CONFIG_FILE=${CMAKE_CURRENT_BINARY_DIR}/cpack-project-cmake-rpm.cmake
  --within ${T_RELEASE_WITHIN})
# However packing ends, the scratch is gone: rpmbuild failing too. The
# controls: the project's RPM step that keeps it, and one that takes a
# $TMPDIR with a space for a plain path, where rpmbuild then fails.
add_test(NAME release.spaced_path_rpmbuild_fails
  COMMAND ${T_RELEASE_CHECK} spaced-path ${CMAKE_BINARY_DIR} --rpmbuild-fails
    --within ${T_RELEASE_WITHIN})
foreach(case "scratch_kept||scratch_kept|FAULT: cpack left \\['t-rpm\\.[^]]*\\] in its [$]TMPDIR"
    "rpmbuild_fails_scratch_kept|--rpmbuild-fails|scratch_kept|FAULT: cpack left \\['t-rpm\\.[^]]*\\] in its [$]TMPDIR"
    "plain_path_loosened||plain_path_loosened|FAULT: cpack into [^\n]*and [$]TMPDIR too/out\\] failed \\(1\\): [^\n]*no \\.rpm made: packing it in [^\n]*/tmp dir/t-rpm\\.[^\n]* \\(given TMPDIR \\[[^\n]*/tmp dir\\]\\)")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 flag)
  list(GET case 2 row)
  list(GET case 3 says)
  t_fails_for(control.release.spaced_path_${name} 1 "${says}"
    ${T_RUNNERS}/with-made-up ${T_PYTHON}
    ${PROJECT_SOURCE_DIR}/cmake/cpack-rpm/Internal/CPack/CPackRPM.cmake
    ${CMAKE_CURRENT_LIST_DIR}/data/rpm-space.tsv ${row}
    ${CMAKE_CURRENT_BINARY_DIR}/cpack-rpm-${name}/Internal/CPack/CPackRPM.cmake
    ${T_RELEASE_CHECK} spaced-path ${CMAKE_BINARY_DIR} ${flag}
    --define T_PACK_RPM_MODULES=${CMAKE_CURRENT_BINARY_DIR}/cpack-rpm-${name}
    --within ${T_RELEASE_WITHIN})
  set_tests_properties(control.release.spaced_path_${name} PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT ${T_RELEASE_TIMEOUT})
endforeach()
set_tests_properties(release.spaced_path control.release.spaced_path_cmake_rpm
  release.spaced_path_rpmbuild_fails PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT ${T_RELEASE_TIMEOUT})

# The release command, verbatim, where Debian packages it needs are
# missing: hidden from PATH (musl-dev's files looked for in an empty
# directory), so that any host, and any user, can run it. Configuring
# names every one to install; the packages whose tools are there are made;
# the package step names the others and fails; and the t of each package
# made loads what this tree judged (same-segments), since that t is the one
# that ships. The controls: each guard of cmake/release-tools.cmake taken
# out (data/unguarded.tsv); two of them, whose builds make every kind of
# package between them, carry the package preset told -O0 besides
# (data/preset.tsv), costing no build of their own.
set(T_RELEASE_JUDGED --judged $<TARGET_FILE:t_portable>)
if(TARGET t_static)
  list(APPEND T_RELEASE_JUDGED --judged-static $<TARGET_FILE:t_static>)
endif()
set(T_SHIPPED_UNJUDGED "[^\n]*: loaded segment [0-9]+ \\([^\n]*\\): its (header|bytes) differ[^\n]*")
set(T_UNOPTIMISED_CARRIERS
  "rpm|FAULT: the static tarball's t does not load what was judged, [^\n]*/t_static${T_SHIPPED_UNJUDGED}\nFAULT: the tarball's t does not load what was judged, [^\n]*/portable/t${T_SHIPPED_UNJUDGED}\nFAULT: the .deb's t does not load what was judged"
  "musl-dev|FAULT: the .rpm's t does not load what was judged, [^\n]*/portable/t${T_SHIPPED_UNJUDGED}\nFAULT: the tarball's t does not load what was judged, [^\n]*/portable/t${T_SHIPPED_UNJUDGED}\nFAULT: the .deb's t does not load what was judged")
foreach(case
    "dpkg-dev|dpkg-dev|dpkg_dev_unnamed|FAULT: the configure step names \\[\\] to install, not \\['dpkg-dev'\\][^\n]*\n(.*\n)?FAULT: t-avx512f-[0-9.]+-1.x86_64.rpm was not made, though its tools are here"
    "file|file|file_unnamed|FAULT: the configure step names \\[\\] to install, not \\['file'\\][^\n]*\n(.*\n)?FAULT: t-avx512f-[0-9.]+-1.x86_64.rpm was not made, though its tools are here"
    "rpm|rpm|rpm_unnamed|FAULT: the configure step names \\[\\] to install, not \\['rpm'\\]"
    "musl-dev|musl-dev|musl_unnamed|FAULT: the configure step names \\[\\] to install, not \\['musl-dev'\\][^\n]*\n(.*\n)?FAULT: the release command ended 0 although t-avx512f-[0-9.]+-x86_64-static.tar.gz were not made"
    "all|dpkg-dev,file,rpm,musl-dev|no_failure|FAULT: the release command ended 0 although t-avx512f-[0-9.]+-x86_64-static.tar.gz, t-avx512f_[0-9.]+_amd64.deb, t-avx512f-[0-9.]+-1.x86_64.rpm were not made")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 hidden)
  list(GET case 2 guard)
  list(GET case 3 says)
  set(carried "")
  foreach(carrier ${T_UNOPTIMISED_CARRIERS})
    string(REGEX MATCH "^([^|]*)\\|(.*)$" carrier "${carrier}")
    if(CMAKE_MATCH_1 STREQUAL name)
      set(carried --changed-preset unoptimised)
      string(APPEND says "[^\n]*\n(.*\n)?${CMAKE_MATCH_2}")
    endif()
  endforeach()
  add_test(NAME release.missing_${name}
    COMMAND ${T_RELEASE_CHECK} missing-tools ${PROJECT_SOURCE_DIR} ${T_SYSROOT_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/missing-${name} ${hidden} ${T_RELEASE_JUDGED}
      --within ${T_RELEASE_WITHIN})
  t_fails_for(control.release.missing_${name}_${guard} 1 "${says}"
    ${T_RELEASE_CHECK} missing-tools ${PROJECT_SOURCE_DIR} ${T_SYSROOT_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/missing-${name}-${guard} ${hidden} --unguarded ${guard}
      ${carried} ${T_RELEASE_JUDGED} --within ${T_RELEASE_WITHIN})
  set_tests_properties(release.missing_${name} control.release.missing_${name}_${guard}
    PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${T_RELEASE_TIMEOUT})
endforeach()

# The release workflow's own refusal: the package preset packs, and with
# its portable build off cpack fails naming the symbol above 2.17.
add_test(NAME release.glibc_floor
  COMMAND ${T_RELEASE_CHECK} glibc-floor ${PROJECT_SOURCE_DIR} ${T_SYSROOT_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/glibc-floor --within ${T_RELEASE_WITHIN})
t_fails_for(control.release.glibc_floor_host_glibc 1
  "FAULT: cpack failed \\(1\\), naming [^\n]*__libc_start_main@GLIBC_2\\.(1[89]|[2-9][0-9])"
  ${T_RELEASE_CHECK} glibc-floor ${PROJECT_SOURCE_DIR} ${T_SYSROOT_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/glibc-floor-host --host-glibc --within ${T_RELEASE_WITHIN})
# The package preset without its static build still packs, but not the
# four packages the README promises.
t_fails_for(control.release.glibc_floor_no_static 1
  "FAULT: the package preset made no t-avx512f-[0-9.]+-x86_64-static\\.tar\\.gz, t-avx512f-[0-9.]+-x86_64-static\\.tar\\.gz\\.sha256"
  ${T_RELEASE_CHECK} glibc-floor ${PROJECT_SOURCE_DIR} ${T_SYSROOT_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/glibc-floor-no-static --no-static --within ${T_RELEASE_WITHIN})
set_tests_properties(release.glibc_floor control.release.glibc_floor_host_glibc
  control.release.glibc_floor_no_static PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT ${T_RELEASE_TIMEOUT})
endif()

# reprotest on the release workflow, in two runs since the file order and
# a second user cannot vary together here; the control installs a file
# holding the build time. Each run takes some seconds: two builds.
foreach(run all second-user)
  add_test(NAME release.reprotest_${run}
    COMMAND ${T_RELEASE_CHECK} reprotest ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/reprotest-${run} ${run}
      --within ${T_REPROTEST_WITHIN})
endforeach()
# The verdict must be a difference, and diffoscope's listing before it must
# show the stamped file.
t_fails_for(control.release.reprotest_build_time 1
  "share/doc/t-avx512f/built-at.*FAULT: reprotest found differences between the builds"
  ${T_RELEASE_CHECK} reprotest ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/reprotest-stamped all --stamped
    --within ${T_REPROTEST_WITHIN})
set_tests_properties(release.reprotest_all release.reprotest_second-user control.release.reprotest_build_time
  PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${T_REPROTEST_TIMEOUT})
else()
  message(STATUS "Release packages: made and checked in a tree with T_RELEASE_CHECKS on, not here")
  t_groups_skipped("this tree" "T_RELEASE_CHECKS is off here: the packages are made and checked in the g++ tree (preset gcc)" release.packages)
endif()

# The README's install choices. The control: the uninstall it gave before,
# which left the package's own directory behind.
foreach(choice home root)
  add_test(NAME release.readme_install_${choice}
    COMMAND ${T_RELEASE_CHECK} readme ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR} ${choice}
      --within ${T_RELEASE_WITHIN})
endforeach()
t_fails_for(control.release.readme_old_uninstall 1
  "FAULT: share/doc/t-avx512f/ is left after uninstalling"
  ${T_RELEASE_CHECK} readme ${CMAKE_CURRENT_LIST_DIR}/data/old-uninstall.md
    ${CMAKE_BINARY_DIR} home --within ${T_RELEASE_WITHIN})
# And an uninstall that removes the package's directory but leaves a file
# outside it: the manual page.
t_fails_for(control.release.readme_uninstall_keeps_page 1
  "FAULT: share/man/man1/t.1.gz is left after uninstalling"
  ${T_RELEASE_CHECK} readme ${CMAKE_CURRENT_LIST_DIR}/data/uninstall-keeps-page.md
    ${CMAKE_BINARY_DIR} home --within ${T_RELEASE_WITHIN})
# What the README says either install puts under the prefix, and the
# prefix each choice's prose names, held to what cmake --install put there
# and the prefix its command gives. The controls, copies of the README: the
# manual page named without man1, the root choice told as into /usr, and
# the home one as ~/bin/t.
set(T_INSTALL_DOCS ${CMAKE_CURRENT_BINARY_DIR}/install-words)
file(READ ${PROJECT_SOURCE_DIR}/README.md t_text)
set(T_INSTALL_CONTROLS)
foreach(case
    "man_path|home|`share/man/man1/t.1.gz`, and the licence|`share/man/t.1.gz`, and the licence|\\[Either installs [^]\n]*\\] names share/man/t\\.1\\.gz, which cmake --install does not install \\(it installs [^\n]*\nFAULT: [^\n]*cmake --install installs share/man/man1/t\\.1\\.gz, which \\[Either installs"
    "into_usr|root|Into `/usr/local`.|Into `/usr`.|the prose of \"For every user\" says `/usr`, where its command \\[sudo cmake --install build --prefix /usr/local[^]\n]*\\] installs into /usr/local \\(--prefix /usr/local\\): neither that prefix nor a path the install put under it"
    "home_bin|home|as `~/.local/bin/t`:|as `~/bin/t`:|the prose of \"For yourself[^\n]* says `~/bin/t`, where its command \\[cmake --install build --prefix ~/\\.local\\] installs into ~/\\.local")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 choice)
  list(GET case 2 was)
  list(GET case 3 made)
  list(GET case 4 says)
  string(REPLACE "${was}" "${made}" t_wrong "${t_text}")
  if(t_wrong STREQUAL t_text)
    message(FATAL_ERROR "README.md no longer says [${was}]: control.release.readme_words_${name} has nothing to change")
  endif()
  string(REPLACE "_" "-" copy "${name}")
  file(WRITE ${T_INSTALL_DOCS}/readme-${copy}.md "${t_wrong}")
  t_fails_for(control.release.readme_words_${name} 1 "FAULT: [^\n]*/readme-${copy}\\.md: ${says}"
    ${T_RELEASE_CHECK} readme ${T_INSTALL_DOCS}/readme-${copy}.md ${CMAKE_BINARY_DIR} ${choice}
      --within ${T_RELEASE_WITHIN})
  list(APPEND T_INSTALL_CONTROLS control.release.readme_words_${name})
endforeach()
set_tests_properties(release.readme_install_home release.readme_install_root
  control.release.readme_old_uninstall control.release.readme_uninstall_keeps_page
  ${T_INSTALL_CONTROLS} PROPERTIES TIMEOUT ${T_RELEASE_TIMEOUT})

# What the README and the manual page say of a pipe nobody reads while
# SIGPIPE is ignored. The control: a t that ignores write errors.
add_test(NAME release.ignored_sigpipe
  COMMAND ${T_RELEASE_CHECK} ignored-sigpipe $<TARGET_FILE:t> ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in --within ${T_RELEASE_WITHIN})
t_fails_for(control.release.ignored_sigpipe_unchecked_write 1
  "FAULT: exit status 0, standard error \\[\\], where the docs say 1"
  ${T_RELEASE_CHECK} ignored-sigpipe $<TARGET_FILE:unchecked_write>
    ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/man/t.1.in --within ${T_RELEASE_WITHIN})
set_tests_properties(release.ignored_sigpipe control.release.ignored_sigpipe_unchecked_write
  PROPERTIES TIMEOUT ${T_RELEASE_TIMEOUT})

# Every exit status the README's table and the page's EXIT STATUS give, held
# against t run in each condition they tell of. The controls: made-up copies
# of each doc whose SIGPIPE status is 142, and a t that ignores write errors.
set(T_STATUS_DOCS ${CMAKE_CURRENT_BINARY_DIR}/exit-statuses)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/man/t.1.in)
file(READ ${PROJECT_SOURCE_DIR}/README.md t_status_text)
string(REGEX REPLACE "\n\\| 141 \\|" "\n| 142 |" t_status_text "${t_status_text}")
file(WRITE ${T_STATUS_DOCS}/readme-142.md "${t_status_text}")
file(READ ${PROJECT_SOURCE_DIR}/man/t.1.in t_status_text)
string(REPLACE "\n.B 141\n" "\n.B 142\n" t_status_text "${t_status_text}")
file(WRITE ${T_STATUS_DOCS}/page-142.1.in "${t_status_text}")
# A status told in running text, outside the table and the section: the
# page's --version sentence made to say 2, and a README sentence saying 1
# for a no, each where t, its line written, exits 0.
file(READ ${PROJECT_SOURCE_DIR}/man/t.1.in t_status_text)
string(REPLACE "it prints the answer and exits 0, as" "it prints the answer and exits 2, as"
  t_status_text "${t_status_text}")
file(WRITE ${T_STATUS_DOCS}/page-version-2.1.in "${t_status_text}")
file(READ ${PROJECT_SOURCE_DIR}/README.md t_status_text)
string(REPLACE "environment are\nignored. Compare the line:"
  "environment are\nignored (a no also sets the exit status to 1). Compare the line:" t_status_text
  "${t_status_text}")
file(WRITE ${T_STATUS_DOCS}/readme-no-1.md "${t_status_text}")
# A reason quoted that t never gives; the page's hung-up terminal told of
# under 141; its 141 also telling of standard output closed.
file(READ ${PROJECT_SOURCE_DIR}/README.md t_status_text)
string(REPLACE "`No space left on device`" "`Disk quota exceeded`" t_status_text "${t_status_text}")
file(WRITE ${T_STATUS_DOCS}/readme-reason.md "${t_status_text}")
file(READ ${PROJECT_SOURCE_DIR}/man/t.1.in t_status_text)
string(REPLACE "\nor a terminal that has hung up, however" "\nhowever" t_status_text "${t_status_text}")
string(REPLACE "not ignored:\n.B t\nwas killed by" "not ignored, or on a terminal that has hung up:\n.B t\nwas killed by"
  t_status_text "${t_status_text}")
file(WRITE ${T_STATUS_DOCS}/page-hung-up-141.1.in "${t_status_text}")
file(READ ${PROJECT_SOURCE_DIR}/man/t.1.in t_status_text)
string(REPLACE "any more\n(the default action" "any more, or its standard output closed\n(the default action"
  t_status_text "${t_status_text}")
file(WRITE ${T_STATUS_DOCS}/page-closed-141.1.in "${t_status_text}")
# The README's table quoting the message reworded, as t never writes it.
file(READ ${PROJECT_SOURCE_DIR}/README.md t_status_text)
string(REPLACE "`t: write error: <reason>`" "`t: error: <reason>`" t_status_text "${t_status_text}")
file(WRITE ${T_STATUS_DOCS}/readme-reworded.md "${t_status_text}")
# The examples the README's table quotes, edited as a review did: the
# reader gone after `trap - PIPE` (t killed, 141, where the row gives 1) and
# the full disk's on /dev/null (0); the page's `trap` likewise. And a `$?`
# told in running text.
file(READ ${PROJECT_SOURCE_DIR}/README.md t_status_text)
string(REPLACE "`trap '' PIPE`" "`trap - PIPE`" t_status_examples "${t_status_text}")
file(WRITE ${T_STATUS_DOCS}/readme-trap-default.md "${t_status_examples}")
string(REPLACE "`t > /dev/full`" "`t > /dev/null`" t_status_examples "${t_status_text}")
file(WRITE ${T_STATUS_DOCS}/readme-dev-null.md "${t_status_examples}")
file(WRITE ${T_STATUS_DOCS}/readme-status-variable.md "${t_status_text}\nWhen `t` says no, `$?` is 1.\n")
file(READ ${PROJECT_SOURCE_DIR}/man/t.1.in t_status_text)
string(REPLACE ".BR \"trap \\(aq\\(aq PIPE\" ):" ".BR \"trap \\- PIPE\" ):" t_status_text "${t_status_text}")
file(WRITE ${T_STATUS_DOCS}/page-trap-default.1.in "${t_status_text}")
set(T_STATUS_WITHIN --within 20 --turn-within 5)
add_test(NAME release.exit_statuses
  COMMAND ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_readme_142 1
  "FAULT: [^\n]*/readme-142\\.md gives exit status 142, which t gave in none of the conditions(.*\n)*FAULT: [^\n]*/readme-142\\.md gives no exit status 141, which t gave with standard output a pipe nobody reads, SIGPIPE not ignored"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${T_STATUS_DOCS}/readme-142.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_page_142 1
  "FAULT: [^\n]*/page-142\\.1\\.in gives exit status 142, which t gave in none of the conditions(.*\n)*FAULT: [^\n]*/page-142\\.1\\.in gives no exit status 141"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${PROJECT_SOURCE_DIR}/README.md
    ${T_STATUS_DOCS}/page-142.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_unchecked_write 1
  "FAULT: standard output /dev/full: exit status 0, standard error \\[\\], not \\[t: write error: No space left on device"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:unchecked_write> ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_page_version_2 1
  "FAULT: [^\n]*/page-version-2\\.1\\.in tells of exit status 2 outside its exit-status table \\(\"[^\n]*exits 2\"\\), where t, its line written, exits 0"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${PROJECT_SOURCE_DIR}/README.md
    ${T_STATUS_DOCS}/page-version-2.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_readme_no_1 1
  "FAULT: [^\n]*/readme-no-1\\.md tells of exit status 1 outside its exit-status table \\(\"[^\n]*sets the exit status to 1\"\\), where t, its line written, exits 0"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${T_STATUS_DOCS}/readme-no-1.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_readme_reason 1
  "FAULT: [^\n]*/readme-reason\\.md quotes the reason \\[Disk quota exceeded\\], which t gave in none of the conditions"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${T_STATUS_DOCS}/readme-reason.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_page_hung_up_141 1
  "FAULT: [^\n]*/page-hung-up-141\\.1\\.in gives \\[141\\] for standard output a terminal that has hung up, where t exits 1"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${PROJECT_SOURCE_DIR}/README.md
    ${T_STATUS_DOCS}/page-hung-up-141.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_page_closed_141 1
  "FAULT: [^\n]*/page-closed-141\\.1\\.in gives \\[1, 141\\] for standard output closed, where t exits 1"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${PROJECT_SOURCE_DIR}/README.md
    ${T_STATUS_DOCS}/page-closed-141.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_readme_reworded 1
  "FAULT: [^\n]*/readme-reworded\\.md quotes t's message as \\[t: error: <reason>\\], where t writes \\[t: write error: <reason>\\]"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${T_STATUS_DOCS}/readme-reworded.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_readme_trap_default 1
  "FAULT: [^\n]*/readme-trap-default\\.md's example \\[trap - PIPE. t \\| true\\], under exit status 1: t exited \\[141\\] run so in sh, standard error \\[\\], where its entry gives 1"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${T_STATUS_DOCS}/readme-trap-default.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_page_trap_default 1
  "FAULT: [^\n]*/page-trap-default\\.1\\.in's example \\[trap - PIPE. t \\| true\\], under exit status 1: t exited \\[141\\]"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${PROJECT_SOURCE_DIR}/README.md
    ${T_STATUS_DOCS}/page-trap-default.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_readme_dev_null 1
  "FAULT: [^\n]*/readme-dev-null\\.md's example \\[t > /dev/null\\], under exit status 1: t exited \\[0\\] run so in sh, standard error \\[\\], where its entry gives 1"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${T_STATUS_DOCS}/readme-dev-null.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in ${T_STATUS_WITHIN})
t_fails_for(control.release.exit_statuses_readme_status_variable 1
  "FAULT: [^\n]*/readme-status-variable\\.md tells of exit status 1 outside its exit-status table \\(\"[^\n]*says no, \\$\\? is 1\"\\), where t, its line written, exits 0"
  ${T_RELEASE_CHECK} exit-statuses $<TARGET_FILE:t> ${T_STATUS_DOCS}/readme-status-variable.md
    ${PROJECT_SOURCE_DIR}/man/t.1.in ${T_STATUS_WITHIN})
# Each doc's examples were run, not passed over: the judge names each.
set_tests_properties(release.exit_statuses PROPERTIES PASS_REGULAR_EXPRESSION
  "README\\.md's example \\[[^\n]*\\] run in sh: [^\n]*as its entry gives\n(.*\n)?[^\n]*t\\.1\\.in's example \\[[^\n]*\\] run in sh: [^\n]*as its entry gives\nok\n$")
set_tests_properties(release.exit_statuses control.release.exit_statuses_readme_reworded
  control.release.exit_statuses_readme_142
  control.release.exit_statuses_page_142 control.release.exit_statuses_unchecked_write
  control.release.exit_statuses_page_version_2 control.release.exit_statuses_readme_no_1
  control.release.exit_statuses_readme_reason control.release.exit_statuses_page_hung_up_141
  control.release.exit_statuses_page_closed_141 control.release.exit_statuses_readme_trap_default
  control.release.exit_statuses_page_trap_default control.release.exit_statuses_readme_dev_null
  control.release.exit_statuses_readme_status_variable
  PROPERTIES TIMEOUT 30)

# The same checks as a hardened host runs them, with /tmp an empty noexec
# tmpfs: what they unpack, install and run lives in the build tree, and
# nothing of theirs, lintian's scratch included, is left in /tmp.
add_test(NAME noexec_tmp.readme_install_home
  COMMAND ${T_IN_NOEXEC_TMP} ${T_RELEASE_CHECK} readme ${PROJECT_SOURCE_DIR}/README.md
    ${CMAKE_BINARY_DIR} home --within ${T_RELEASE_WITHIN})
set(T_NOEXEC_RELEASE_TESTS noexec_tmp.readme_install_home)
if(T_RELEASE_CHECKS)
  # reprotest builds a copy of the tree, running its scripts, in a directory
  # of its own: as root on such a host too.
  add_test(NAME noexec_tmp.reprotest_all
    COMMAND ${T_IN_NOEXEC_TMP} ${T_RELEASE_CHECK} reprotest ${PROJECT_SOURCE_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/reprotest-noexec-tmp all --within ${T_REPROTEST_WITHIN})
  set_tests_properties(noexec_tmp.reprotest_all PROPERTIES SKIP_RETURN_CODE 77
    TIMEOUT ${T_REPROTEST_TIMEOUT})
endif()
# Packing needs the portable t (see release.packages_without_portable_t).
if(TARGET t_portable AND T_RELEASE_CHECKS)
  add_test(NAME noexec_tmp.release_lintian
    COMMAND ${T_IN_NOEXEC_TMP} ${T_RELEASE_CHECK} packages ${CMAKE_BINARY_DIR} lintian
      --within ${T_RELEASE_WITHIN})
  list(APPEND T_NOEXEC_RELEASE_TESTS noexec_tmp.release_lintian)
endif()
if(TARGET t_portable)
  add_test(NAME noexec_tmp.portable_packaged
    COMMAND ${T_IN_NOEXEC_TMP} ${T_PACKAGED_T} $<TARGET_FILE:t_portable> ${T_DPKG_DEB})
  list(APPEND T_NOEXEC_RELEASE_TESTS noexec_tmp.portable_packaged)
endif()
set_tests_properties(${T_NOEXEC_RELEASE_TESTS} PROPERTIES SKIP_RETURN_CODE 77
  TIMEOUT ${T_RELEASE_TIMEOUT})
