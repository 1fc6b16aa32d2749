# The README's commands as a user meets them: every sh block run verbatim
# in plain Debian 12 and Debian 11 roots, and the program alone built with
# Debian 11's CMake 3.18. They need root, debootstrap and Debian's archive,
# or the roots kept in the source tree's build/ from an earlier run, and
# skip saying which is missing. One tree runs them: the roots are the
# source tree's, and what they prove does not depend on the tree's compiler.
if(T_RELEASE_CHECKS)
  set(T_CI ${PROJECT_SOURCE_DIR}/.ci)
  # build-on-debian11 copies the tree into the Debian 11 root itself, which
  # the block runs lay their overlays on: one at a time.
  add_test(NAME readme.cmake_3_18 COMMAND ${T_CI}/build-on-debian11)
  # The controls, each in the copy's top CMakeLists.txt: a command CMake 3.18
  # lacks, and the suite's CMake floor put on the whole project.
  t_fails_for(control.readme.cmake_3_18_cmake_path 1
    "Unknown CMake command \"cmake_path\"\\.(.*\n)*build-on-debian11: FAULT: the README's plain command failed with Debian 11's CMake"
    ${T_CI}/build-on-debian11 --cmake-path)
  t_fails_for(control.readme.cmake_3_18_suite_floor 1
    "CMake 3\\.25 or higher is required\\.  You are running version 3\\.18[^\n]*(.*\n)*build-on-debian11: FAULT: the README's plain command failed with Debian 11's CMake"
    ${T_CI}/build-on-debian11 --break)
  set_tests_properties(readme.cmake_3_18 control.readme.cmake_3_18_cmake_path
    control.readme.cmake_3_18_suite_floor PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 900 RESOURCE_LOCK t_debian11_root)
  if(T_PYTHON)
    add_test(NAME readme.blocks COMMAND ${T_PYTHON} ${T_CI}/readme-blocks)
    # A README whose first apt-get line leaves out make: the plain build must
    # fail naming the package. The copy is made from the README as it stands.
    set(T_EDITED_README ${CMAKE_CURRENT_LIST_DIR}/edited-readme ${PROJECT_SOURCE_DIR}/README.md)
    t_fails_for(control.readme.blocks_package_left_out 1
      "readme-blocks: FAULT: [^\n]*/readme-without-make\\.md:[0-9]+: the block under [^\n]* failed [^\n]*. it lacks make, of the package make, which the apt-get line at [^\n]*/readme-without-make\\.md:[0-9]+ does not name"
      ${T_EDITED_README} ${CMAKE_CURRENT_BINARY_DIR}/readme-without-make.md
        "sudo apt-get install cmake g++ make" "sudo apt-get install cmake g++"
        ${T_PYTHON} ${T_CI}/readme-blocks --steps plain)
    # And one whose system-wide uninstall forgets the manual page.
    t_fails_for(control.readme.blocks_uninstall_keeps_page 1
      "readme-blocks: FAULT: in the debian12 root the system-wide uninstall left: [^\n]*/usr/local/share/man/man1/t\\.1\\.gz"
      ${T_EDITED_README} ${CMAKE_CURRENT_BINARY_DIR}/readme-keeps-page.md
        "sudo rm -f /usr/local/bin/t /usr/local/share/man/man1/t.1.gz && sudo rm -rf /usr/local/share/doc/t-avx512f"
        "sudo rm -f /usr/local/bin/t && sudo rm -rf /usr/local/share/doc/t-avx512f"
        ${T_PYTHON} ${T_CI}/readme-blocks --steps plain)
    # And one whose script compares with a line t never prints, and so says
    # no whatever t says ($<SEMICOLON>: a ; would split the argument).
    t_fails_for(control.readme.blocks_script_misreads 1
      "readme-blocks: FAULT: [^\n]*/readme-misreads\\.md:[0-9]+: the block under \"Use in scripts\" [^\n]* prints \\[no AVX-512F\\] whether t says 9\\.000000 or 1\\.000000"
      ${T_EDITED_README} ${CMAKE_CURRENT_BINARY_DIR}/readme-misreads.md
        "if [ \"$(t)\" = 9.000000 ]$<SEMICOLON> then echo \"AVX-512F usable\"$<SEMICOLON> else echo \"no AVX-512F\"$<SEMICOLON> fi"
        "if [ \"$(t)\" = 9.00000 ]$<SEMICOLON> then echo \"AVX-512F usable\"$<SEMICOLON> else echo \"no AVX-512F\"$<SEMICOLON> fi"
        ${T_PYTHON} ${T_CI}/readme-blocks --steps plain)
    # And one whose release line leaves out file: in the root without the
    # release's own packages, the command names one more than the README.
    t_fails_for(control.readme.blocks_release_line_without_file 1
      "readme-blocks: FAULT: [^\n]*/readme-without-file\\.md:[0-9]+: the block under \"Release packages\" [^\n]*, in a root without dpkg-dev musl-dev rpm: configuring names \\[musl-dev dpkg-dev file rpm\\] to install, where the root lacks \\[dpkg-dev musl-dev rpm\\]"
      ${T_EDITED_README} ${CMAKE_CURRENT_BINARY_DIR}/readme-without-file.md
        "sudo apt-get install cmake ninja-build g++ dpkg-dev rpm musl-dev file"
        "sudo apt-get install cmake ninja-build g++ dpkg-dev rpm musl-dev"
        ${T_PYTHON} ${T_CI}/readme-blocks --steps release-short)
    # And one whose which-file table gives the .deb's install again to remove
    # it: run as written after the release, it leaves the package's files.
    t_fails_for(control.readme.blocks_deb_remove_installs 1
      "readme-blocks: FAULT: [^\n]*/readme-deb-remove-installs\\.md:[0-9]+, in the debian12 root: \\[sudo dpkg -i t-avx512f_1\\.0_amd64\\.deb\\] left: /usr/bin/t, /usr/share/doc/t-avx512f"
      ${T_EDITED_README} ${CMAKE_CURRENT_BINARY_DIR}/readme-deb-remove-installs.md
        "| Debian, Ubuntu | `t-avx512f_1.0_amd64.deb` | `sudo dpkg -i t-avx512f_1.0_amd64.deb` | `sudo dpkg -r t-avx512f` |"
        "| Debian, Ubuntu | `t-avx512f_1.0_amd64.deb` | `sudo dpkg -i t-avx512f_1.0_amd64.deb` | `sudo dpkg -i t-avx512f_1.0_amd64.deb` |"
        ${T_PYTHON} ${T_CI}/readme-blocks --steps release)
    # And a top CMakeLists.txt whose default build type is Debug: the plain
    # build's t runs at -O0, unfortified, and prints its line all the same.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CMakeLists.txt)
    file(READ ${PROJECT_SOURCE_DIR}/CMakeLists.txt t_top_lists)
    set(t_default "set(CMAKE_BUILD_TYPE Release CACHE")
    string(FIND "${t_top_lists}" "${t_default}" t_at)
    if(t_at LESS 0)
      message(FATAL_ERROR "CMakeLists.txt no longer says [${t_default}]: "
                          "control.readme.blocks_debug_default has nothing to change")
    endif()
    string(REPLACE "${t_default}" "set(CMAKE_BUILD_TYPE Debug CACHE" t_top_lists "${t_top_lists}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debug-default/CMakeLists.txt "${t_top_lists}")
    t_fails_for(control.readme.blocks_debug_default 1
      "readme-blocks: FAULT: in the debian12 root the README's plain build [^\n]* made a t that does not load the release's bytes \\(WRONG: [^\n]*\\)[^\n]*. it configured CMAKE_BUILD_TYPE=Debug, where the presets build the release with Release"
      ${T_PYTHON} ${T_CI}/readme-blocks --steps plain
        --cmakelists ${CMAKE_CURRENT_BINARY_DIR}/debug-default/CMakeLists.txt)
    set_tests_properties(readme.blocks control.readme.blocks_package_left_out
      control.readme.blocks_uninstall_keeps_page control.readme.blocks_script_misreads
      control.readme.blocks_release_line_without_file control.readme.blocks_deb_remove_installs
      control.readme.blocks_debug_default PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 3600)
    set_tests_properties(readme.blocks PROPERTIES RESOURCE_LOCK t_debian11_root)
  else()
    t_groups_skipped("this tree" "python3 is not installed: the README's blocks are not run" readme.blocks)
  endif()
else()
  t_groups_skipped("this tree" "T_RELEASE_CHECKS is off here: the README's commands are run in the g++ tree (preset gcc)" readme.blocks readme.cmake_3_18)
endif()

# What a newcomer reads first. The control: the README as it was, with the
# run command on line 29, the which-file table on the fourth screen, and
# CI's timings and a commit hash.
if(T_PYTHON)
  add_test(NAME readme.first_screen
    COMMAND ${T_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/first-screen ${PROJECT_SOURCE_DIR}/README.md)
  t_fails_for(control.readme.first_screen_long 1
    "first-screen: FAULT: no sh block within the first 24 lines runs t\nfirst-screen: FAULT: the which-file table starts at line 94, past the second screen\n(.*\n)*first-screen: FAULT: line [0-9]+ holds a timing: 9 min 14 s(.*\n)*first-screen: FAULT: line [0-9]+ holds a commit hash: f1e723f"
    ${T_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/first-screen ${CMAKE_CURRENT_LIST_DIR}/data/long-readme.md)
  # And this README without its test command line, which must be the one
  # fault named.
  t_fails_for(control.readme.first_screen_no_test_command 1
    "^first-screen: FAULT: the test command is not there: cmake --workflow --preset gcc && cmake --workflow --preset clang"
    sh -c "sed '/^cmake --workflow --preset gcc && /d' \"$1\" >\"$2\" || exit 2
! cmp -s \"$1\" \"$2\" || exit 2
exec \"$0\" \"$3\" \"$2\"" ${T_PYTHON} ${PROJECT_SOURCE_DIR}/README.md
      ${CMAKE_CURRENT_BINARY_DIR}/readme-without-test-command.md ${CMAKE_CURRENT_LIST_DIR}/first-screen)
endif()

# The package names the README gives, in its table and its commands, are the
# release's. readme.blocks holds them against the release it makes in the
# Debian 12 root; here, on any host, against a directory named as the
# release names its files, and the control: a README whose which-file table
# gives the .rpm without its release number.
if(T_PYTHON)
  set(made ${CMAKE_CURRENT_BINARY_DIR}/readme-names/made)
  file(MAKE_DIRECTORY ${made})
  foreach(f t-avx512f-${PROJECT_VERSION}-x86_64.tar.gz t-avx512f-${PROJECT_VERSION}-x86_64-static.tar.gz
      t-avx512f_${PROJECT_VERSION}_amd64.deb t-avx512f-${PROJECT_VERSION}-1.x86_64.rpm)
    file(TOUCH ${made}/${f} ${made}/${f}.sha256)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
  file(READ ${PROJECT_SOURCE_DIR}/README.md text)
  string(REPLACE "t-avx512f-${PROJECT_VERSION}-1.x86_64.rpm" "t-avx512f-${PROJECT_VERSION}.x86_64.rpm"
    wrong "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/wrong-rpm.md "${wrong}")
  # The package-manager commands name the package as the packaging does: the
  # README's remove, and the page's status query, given the bare t.
  string(REPLACE "`sudo dpkg -r ${T_PACKAGE_NAME}`" "`sudo dpkg -r t`" wrong "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/remove-t.md "${wrong}")
  # A remove told in prose beside the table's, given the bare t; and an
  # install by a command the check has no rule for, which names what it may.
  string(REPLACE "| `sudo rpm -e ${T_PACKAGE_NAME}` |"
    "| `sudo rpm -e ${T_PACKAGE_NAME}` (on SUSE `sudo zypper remove t`) |" wrong "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/zypper-remove-t.md "${wrong}")
  string(REPLACE "`sudo dnf install ./" "`sudo dnf localinstall ./" wrong "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/unknown-command.md "${wrong}")
  # The checksum file named without its package's suffix; the .deb given by
  # a path of the writer's machine; a remove given the .deb for the name.
  string(REPLACE "sha256sum -c t-avx512f_${PROJECT_VERSION}_amd64.deb.sha256"
    "sha256sum -c t-avx512f_${PROJECT_VERSION}_amd64.sha256" wrong "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/sha256-name.md "${wrong}")
  string(REPLACE "`sudo dpkg -i t-avx512f_${PROJECT_VERSION}_amd64.deb`"
    "`sudo dpkg -i /tmp/t-avx512f_${PROJECT_VERSION}_amd64.deb`" wrong "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/absolute-path.md "${wrong}")
  string(REPLACE "`sudo dpkg -r ${T_PACKAGE_NAME}`"
    "`sudo dpkg -r t-avx512f_${PROJECT_VERSION}_amd64.deb`" wrong "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/file-for-name.md "${wrong}")
  # A checksum file named in prose with a suffix the release never gives.
  string(REPLACE "`.sha256` file beside it:"
    "`.sha256` file beside it (`t-avx512f_${PROJECT_VERSION}_amd64.deb.sha256sum` for the `.deb`):"
    wrong "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/sha256sum-in-prose.md "${wrong}")
  # A release name in prose that begins as a tarball's directory does but
  # is no file the release makes.
  string(REPLACE "take the static one." "take the static one (`t-avx512f-${PROJECT_VERSION}-x86_64-static.tgz`)."
    wrong "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/static-tgz.md "${wrong}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/t.1.in)
  file(READ ${PROJECT_SOURCE_DIR}/man/t.1.in page)
  string(REPLACE "\n.B dpkg \\-s t\\-avx512f\n" "\n.B dpkg \\-s t\n" wrong "${page}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/status-t.1.in "${wrong}")
  # The directory the tarball unpacks to, named without the version.
  string(REPLACE "\n.B t\\-avx512f\\-@PROJECT_VERSION@\\-x86_64\n" "\n.B t\\-avx512f\\-x86_64\n"
    wrong "${page}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/directory-unversioned.1.in "${wrong}")
  add_test(NAME readme.package_names_made_up_hold
    COMMAND ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --names-in ${made})
  t_fails_for(control.readme.package_names_wrong_rpm 1
    "readme-blocks: FAULT: [^\n]*wrong-rpm\\.md names t-avx512f-${PROJECT_VERSION}\\.x86_64\\.rpm, which the release command did not make"
    ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --names-in ${made}
      --readme ${CMAKE_CURRENT_BINARY_DIR}/readme-names/wrong-rpm.md)
  t_fails_for(control.readme.package_names_remove_t 1
    "readme-blocks: FAULT: [^\n]*remove-t\\.md: \\[dpkg -r t\\] names t, not the package ${T_PACKAGE_NAME}"
    ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --names-in ${made}
      --readme ${CMAKE_CURRENT_BINARY_DIR}/readme-names/remove-t.md)
  foreach(case
      "zypper_remove_t|zypper-remove-t\\.md: \\[zypper remove t\\] names t, not the package ${T_PACKAGE_NAME}"
      "unknown_command|unknown-command\\.md: \\[dnf localinstall [^]]*\\] is a command of dnf that this check does not know"
      "sha256_name|names t-avx512f_${PROJECT_VERSION}_amd64\\.sha256, which the release command did not make"
      "absolute_path|\\[dpkg -i /tmp/t-avx512f_${PROJECT_VERSION}_amd64\\.deb\\] names /tmp/[^\n]*, not one of the release's \\.deb files"
      "file_for_name|\\[dpkg -r t-avx512f_${PROJECT_VERSION}_amd64\\.deb\\] names [^\n]*, not the package ${T_PACKAGE_NAME}"
      "sha256sum_in_prose|sha256sum-in-prose\\.md names t-avx512f_${PROJECT_VERSION}_amd64\\.deb\\.sha256sum, which the release command did not make"
      "static_tgz|static-tgz\\.md names t-avx512f-${PROJECT_VERSION}-x86_64-static\\.tgz, which the release command did not make")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 row)
    list(GET case 1 says)
    string(REPLACE "_" "-" copy "${row}")
    t_fails_for(control.readme.package_names_${row} 1 "readme-blocks: FAULT: [^\n]*${says}"
      ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --names-in ${made}
        --readme ${CMAKE_CURRENT_BINARY_DIR}/readme-names/${copy}.md)
    set_tests_properties(control.readme.package_names_${row} PROPERTIES TIMEOUT 30)
  endforeach()
  t_fails_for(control.readme.package_names_page_directory_unversioned 1
    "readme-blocks: FAULT: [^\n]*directory-unversioned\\.1\\.in names t-avx512f-x86_64, which the release command did not make [^\n]* its tarballs unpack to t-avx512f-${PROJECT_VERSION}-x86_64"
    ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --names-in ${made}
      --page ${CMAKE_CURRENT_BINARY_DIR}/readme-names/directory-unversioned.1.in)
  t_fails_for(control.readme.package_names_page_status_t 1
    "readme-blocks: FAULT: [^\n]*status-t\\.1\\.in: \\[dpkg -s t\\] names t, not the package ${T_PACKAGE_NAME}"
    ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --names-in ${made}
      --page ${CMAKE_CURRENT_BINARY_DIR}/readme-names/status-t.1.in)
  # The script block's answers, told by stand-ins on this host as any user:
  # yes for the line the README's table calls yes. The control: the script
  # with its comparison turned round, which tells the lines apart but calls
  # 9.000000 a no.
  add_test(NAME readme.script_answers_made_up
    COMMAND ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --answers-only
      ${CMAKE_CURRENT_BINARY_DIR}/script-answers)
  t_fails_for(control.readme.script_answers_inverted 1
    "readme-blocks: FAULT: [^\n]*/readme-inverted\\.md:[0-9]+: the block under \"Use in scripts\" [^\n]* prints \\[no AVX-512F\\] for a t that says 9\\.000000, which reads as no, where the README's table says 9\\.000000 means yes"
    ${CMAKE_CURRENT_LIST_DIR}/edited-readme ${PROJECT_SOURCE_DIR}/README.md
      ${CMAKE_CURRENT_BINARY_DIR}/readme-inverted.md
      "if [ \"$(t)\" = 9.000000 ]$<SEMICOLON> then echo \"AVX-512F usable\"$<SEMICOLON> else echo \"no AVX-512F\"$<SEMICOLON> fi"
      "if [ \"$(t)\" = 1.000000 ]$<SEMICOLON> then echo \"AVX-512F usable\"$<SEMICOLON> else echo \"no AVX-512F\"$<SEMICOLON> fi"
      ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --answers-only
      ${CMAKE_CURRENT_BINARY_DIR}/script-answers)
  # The same test runs the page's example, judged by the page's entries for
  # the two lines. The control: the example compared with a line t never
  # prints, which says no on every machine.
  string(REPLACE "if [ \"$(t)\" = 9.000000 ]; then" "if [ \"$(t)\" = 9.00000 ]; then"
    wrong "${page}")
  if(wrong STREQUAL page)
    message(FATAL_ERROR "man/t.1.in's example no longer compares with 9.000000: "
                        "control.readme.script_answers_page_misreads has nothing to change")
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/example-misreads.1.in "${wrong}")
  t_fails_for(control.readme.script_answers_page_misreads 1
    "readme-blocks: FAULT: [^\n]*/example-misreads\\.1\\.in:[0-9]+: the page's example \\[if \\[ \"\\$\\(t\\)\" = 9\\.00000 \\][^\n]* prints \\[no AVX-512F here\\] whether t says 9\\.000000 or 1\\.000000"
    ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --answers-only
      ${CMAKE_CURRENT_BINARY_DIR}/script-answers
      --page ${CMAKE_CURRENT_BINARY_DIR}/readme-names/example-misreads.1.in)
  # And the example with its comparison turned round, judged by what the
  # page's own entries say each line means, and named so.
  string(REPLACE "if [ \"$(t)\" = 9.000000 ]; then" "if [ \"$(t)\" = 1.000000 ]; then"
    wrong "${page}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-names/example-inverted.1.in "${wrong}")
  t_fails_for(control.readme.script_answers_page_inverted 1
    "readme-blocks: FAULT: [^\n]*/example-inverted\\.1\\.in:[0-9]+: the page's example [^\n]* prints \\[no AVX-512F here\\] for a t that says 9\\.000000, which reads as no, where the page's entries for t's lines say 9\\.000000 means yes"
    ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --answers-only
      ${CMAKE_CURRENT_BINARY_DIR}/script-answers
      --page ${CMAKE_CURRENT_BINARY_DIR}/readme-names/example-inverted.1.in)
  # The home install's PATH advice, applied as written in a fresh sh with a
  # stand-in ~/.local/bin/t (readme.blocks applies it after the real home
  # install). The control: the advice with the ~ quoted, which sh never
  # expands.
  add_test(NAME readme.path_advice_made_up
    COMMAND ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --path-only
      ${CMAKE_CURRENT_BINARY_DIR}/path-advice)
  t_fails_for(control.readme.path_advice_quoted_tilde 1
    "readme-blocks: FAULT: [^\n]*/readme-quoted-tilde\\.md:[0-9]+: the PATH advice \\[export PATH=\"~/\\.local/bin:\\$PATH\"\\], run in a fresh sh, leaves command -v t finding \\[\\], not the installed [^\n]*/\\.local/bin/t"
    ${CMAKE_CURRENT_LIST_DIR}/edited-readme ${PROJECT_SOURCE_DIR}/README.md
      ${CMAKE_CURRENT_BINARY_DIR}/readme-quoted-tilde.md
      "`export PATH=\"$HOME/.local/bin:$PATH\"` to `~/.profile`. To uninstall:"
      "`export PATH=\"~/.local/bin:$PATH\"` to `~/.profile`. To uninstall:"
      ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --path-only
      ${CMAKE_CURRENT_BINARY_DIR}/path-advice)
  # And the advice that finds t but drops PATH's old entries: sh, ls and
  # every other command of /usr/bin are then not found.
  t_fails_for(control.readme.path_advice_drops_path 1
    "readme-blocks: FAULT: [^\n]*/readme-drops-path\\.md:[0-9]+: the PATH advice \\[export PATH=\"\\$HOME/\\.local/bin\"\\], run in a fresh sh whose PATH was \\[/usr/bin:/bin\\], leaves PATH \\[[^]\n]*/\\.local/bin\\], which does not hold the old one whole, and command -v sh finding \\[\\]"
    ${CMAKE_CURRENT_LIST_DIR}/edited-readme ${PROJECT_SOURCE_DIR}/README.md
      ${CMAKE_CURRENT_BINARY_DIR}/readme-drops-path.md
      "`export PATH=\"$HOME/.local/bin:$PATH\"` to `~/.profile`. To uninstall:"
      "`export PATH=\"$HOME/.local/bin\"` to `~/.profile`. To uninstall:"
      ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --path-only
      ${CMAKE_CURRENT_BINARY_DIR}/path-advice)
  set_tests_properties(readme.path_advice_made_up control.readme.path_advice_quoted_tilde
    control.readme.path_advice_drops_path PROPERTIES TIMEOUT 30)
  set_tests_properties(readme.package_names_made_up_hold control.readme.package_names_wrong_rpm
    control.readme.package_names_remove_t control.readme.package_names_page_status_t
    control.readme.package_names_page_directory_unversioned readme.script_answers_made_up control.readme.script_answers_inverted
    control.readme.script_answers_page_misreads control.readme.script_answers_page_inverted
    PROPERTIES TIMEOUT 30)
endif()

# How readme.blocks tells a failed block, on made-up results of blocks
# (their tools' packages made up too), on any host: a missing package only
# from the failing command's own output, and otherwise that command, its
# exit status and its own last lines. The control: the diagnosis read from
# the whole block's output, where configure's note of the packages it
# cannot make passes for the failure of a later command.
if(T_PYTHON)
  add_test(NAME readme.diagnosis_made_up
    COMMAND ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks --diagnosis-only)
  t_fails_for(control.readme.diagnosis_whole_output 1
    "readme-blocks: FAULT: the presets block running build/t where its tree is build/release: told as \\[[^\n]*; it lacks dpkg-shlibdeps, of the package dpkg-dev"
    ${T_RUNNERS}/with-made-up ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/readme-blocks
      ${CMAKE_CURRENT_LIST_DIR}/data/diagnosis.tsv whole_output
      ${CMAKE_CURRENT_BINARY_DIR}/diagnosis/readme-blocks
      ${T_PYTHON} ${CMAKE_CURRENT_BINARY_DIR}/diagnosis/readme-blocks --diagnosis-only)
  set_tests_properties(readme.diagnosis_made_up control.readme.diagnosis_whole_output
    PROPERTIES TIMEOUT 30)
endif()

# The figures the README and the page give (glibc in any words, and as a
# floor; CMake; g++; the release's count of files; XCR0's bits and their
# states; the line `t --version` prints; the page's SYNOPSIS and what either
# says of options; the leaves, sub-leaf, flags and bound of how t decides)
# held against the tree that makes them true.
# The controls: the README with each made wrong, as a writer might.
if(T_PYTHON)
  add_test(NAME readme.figures
    COMMAND ${T_PYTHON} ${T_JUDGES}/doc-figures ${PROJECT_SOURCE_DIR}/README.md
      ${PROJECT_SOURCE_DIR}/man/t.1.in ${PROJECT_SOURCE_DIR})
  set(T_FIGURE_TESTS readme.figures)
  file(READ ${PROJECT_SOURCE_DIR}/README.md text)
  foreach(case
      "glibc|glibc ${T_GLIBC_FLOOR} or later|glibc 2.12 or later|says glibc 2\\.12 \\(\\[glibc 2\\.12 or later\\]\\), where every package is held to glibc ${T_GLIBC_FLOOR}"
      "cmake|CMake 3.18 or later|CMake 3.16 or later|names CMake 3\\.16, where the tree needs"
      "xcr0_bits|bits 1, 2, 5, 6 and 7|bits 1, 2, 5 and 6|says XCR0 must have bits \\[1, 2, 5, 6\\], where t requires \\[1, 2, 5, 6, 7\\]"
      "subleaf|sub-leaf 0, reports|sub-leaf 1, reports|says, in the list of its section [^\n]*, CPUID leaf 7, sub-leaf 1, where t asks sub-leaf 0"
      "leaf_order|2. CPUID leaf 1 reports|2. CPUID leaf 2 reports|names, in [^\n]*, CPUID leaves \\[0, 2, 7\\], where t asks \\[0, 1, 7\\] in that order"
      "leaf_bound|basic leaf is at least 7|basic leaf is at least 6|holds the highest CPUID leaf to 6, where t holds it to 7"
      "version_line|`t --version` prints the answer line|`t --version` prints `t ${PROJECT_VERSION}`|says t prints \\[t ${PROJECT_VERSION}\\], which is neither of its lines"
      "flag_xsave|reports OSXSAVE|reports XSAVE|says, in the list of its section [^\n]*, that CPUID leaf 1 reports XSAVE, where t tests OSXSAVE of that leaf"
      "state_names|AVX, opmask, ZMM_Hi256,|AVX, ZMM_Hi256, opmask,|pairs XCR0 bit 5 with ZMM_Hi256, which is bit 6"
      "leaf_bound_is|basic leaf is at least 7|basic leaf is 7|words the bound on the highest CPUID leaf, in the list of its section [^\n]*, as \\[is 7\\], which this check does not read as a bound: t's is at least 7"
      "gxx|(g++ 10\nor later,|(g++ 4.8,|names g\\+\\+ 4\\.8, where the oldest g\\+\\+ the plain build is run with is 10"
      "version_unlike|`t --version` prints the answer line, like|`t --version` prints the version, `t ${PROJECT_VERSION}`, unlike|says `t --version` prints \\[t ${PROJECT_VERSION}\\] "
      "options_but|no options. The version|no options but `-` (read standard input). The version|says of t's options \\[[^\n]*\\]: \\[but\\] is an exception, where process_test gives the line of no argument for each of --version --help -h -V -v -q -- -")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 was)
    list(GET case 2 made)
    list(GET case 3 says)
    string(REPLACE "${was}" "${made}" wrong "${text}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-figures/${name}.md "${wrong}")
    t_fails_for(control.readme.figures_${name} 1 "doc-figures: FAULT: [^\n]*/${name}\\.md ${says}"
      ${T_PYTHON} ${T_JUDGES}/doc-figures ${CMAKE_CURRENT_BINARY_DIR}/readme-figures/${name}.md
        ${PROJECT_SOURCE_DIR}/man/t.1.in ${PROJECT_SOURCE_DIR})
    list(APPEND T_FIGURE_TESTS control.readme.figures_${name})
  endforeach()
  # The page's entry for 1.000000 with one of its three reasons dropped.
  file(READ ${PROJECT_SOURCE_DIR}/man/t.1.in page)
  string(REPLACE "\nits highest CPUID leaf is below 7, or the operating" "\nor the operating"
    wrong "${page}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-figures/page-no-leaf.1.in "${wrong}")
  t_fails_for(control.readme.figures_page_no_leaf 1
    "doc-figures: FAULT: [^\n]*/page-no-leaf\\.1\\.in does not say, in its entry for 1\\.000000, that t prints 1\\.000000 when the processor's highest CPUID leaf is below 7"
    ${T_PYTHON} ${T_JUDGES}/doc-figures ${PROJECT_SOURCE_DIR}/README.md
      ${CMAKE_CURRENT_BINARY_DIR}/readme-figures/page-no-leaf.1.in ${PROJECT_SOURCE_DIR})
  list(APPEND T_FIGURE_TESTS control.readme.figures_page_no_leaf)
  # The page's glibc floor in other words than "or later", and an older one.
  string(REPLACE "glibc ${T_GLIBC_FLOOR} or later: unpack" "glibc 2.12 or newer: unpack"
    wrong "${page}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-figures/page-glibc-newer.1.in "${wrong}")
  t_fails_for(control.readme.figures_page_glibc_newer 1
    "doc-figures: FAULT: [^\n]*/page-glibc-newer\\.1\\.in says glibc 2\\.12 \\(\\[glibc 2\\.12 or newer:\\]\\), where every package is held to glibc ${T_GLIBC_FLOOR}"
    ${T_PYTHON} ${T_JUDGES}/doc-figures ${PROJECT_SOURCE_DIR}/README.md
      ${CMAKE_CURRENT_BINARY_DIR}/readme-figures/page-glibc-newer.1.in ${PROJECT_SOURCE_DIR})
  list(APPEND T_FIGURE_TESTS control.readme.figures_page_glibc_newer)
  # The shell's message for the glibc tarball's t on a musl system, which
  # exit-statuses leaves to this check: the README quoting another C
  # library phrase, and the page telling of one.
  string(REPLACE "`not found`: the glibc loader" "`Exec format error`: the glibc loader"
    wrong "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-figures/musl-exec-format.md "${wrong}")
  t_fails_for(control.readme.figures_musl_note 1
    "doc-figures: FAULT: [^\n]*/musl-exec-format\\.md quotes the shell's message for the glibc tarball's t on a system without glibc as \\['Exec format error'\\], where the musl root's shell says \\[not found\\]"
    ${T_PYTHON} ${T_JUDGES}/doc-figures ${CMAKE_CURRENT_BINARY_DIR}/readme-figures/musl-exec-format.md
      ${PROJECT_SOURCE_DIR}/man/t.1.in ${PROJECT_SOURCE_DIR})
  string(REPLACE "reports it as not found although" "reports it as an Exec format error although"
    wrong "${page}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-figures/page-musl-exec-format.1.in "${wrong}")
  t_fails_for(control.readme.figures_page_musl_note 1
    "doc-figures: FAULT: [^\n]*/page-musl-exec-format\\.1\\.in tells the shell's message for the glibc tarball's t on a system without glibc as \\[[^\n]*Exec format error[^\n]*\\], where the musl root's shell says \\[not found\\]"
    ${T_PYTHON} ${T_JUDGES}/doc-figures ${PROJECT_SOURCE_DIR}/README.md
      ${CMAKE_CURRENT_BINARY_DIR}/readme-figures/page-musl-exec-format.1.in ${PROJECT_SOURCE_DIR})
  list(APPEND T_FIGURE_TESTS control.readme.figures_musl_note control.readme.figures_page_musl_note)
  # The page made wrong one figure at a time: its bound on the highest leaf
  # in words that are none (is not 7) and with another number (which only
  # the check of the page's steps tells as a wrong bound), its glibc floor
  # made a ceiling, the release's files miscounted, a SYNOPSIS with an
  # option, t --version made an exception and said to print the version,
  # the list of options made its negation or left short, and the shell's
  # message given with a C library's phrase beside it.
  foreach(case
      "leaf_not|highest CPUID leaf is below 7|highest CPUID leaf is not 7|words the bound on the highest CPUID leaf, in its entry for 1\\.000000, as \\[is not 7\\], which this check does not read as a bound: t's is below 7"
      "leaf_bound|highest CPUID leaf is below 7|highest CPUID leaf is below 6|holds the highest CPUID leaf to 6, where t holds it to 7"
      "glibc_earlier|glibc ${T_GLIBC_FLOOR} or later: unpack|glibc ${T_GLIBC_FLOOR} or earlier: unpack|names glibc ${T_GLIBC_FLOOR} without \"or later\" \\(\\[glibc ${T_GLIBC_FLOOR} or earlier:\\]\\)"
      "three_files|released as four files|released as three files|says \\[released as three files\\], where the release is 4 files"
      "synopsis_version|.SH SYNOPSIS\n.B t\n|.SH SYNOPSIS\n.B t\n.RB [ \\-\\-version ]\n|gives the SYNOPSIS \\[[^\n]*version[^\n]*\\], where t takes no option: it is \\.B t alone"
      "version_exception|is no exception: it prints the answer and exits 0, as|is an exception: it prints its version and exits 0, unlike|says of t's options \\[[^\n]*\\]: \\[exception\\] is an exception"
      "version_quoted|is no exception: it prints the answer|is no exception: it prints \\(lqt ${PROJECT_VERSION}\\(rq|says `t --version` prints \\[t ${PROJECT_VERSION}\\] "
      "all_but|and so do\n|and so do all but\n|says of t's options \\[[^\n]*\\]: \\[but\\] is an exception"
      "list_without_q|.BR \\-v ,\n.BR \\-q ,\n|.BR \\-v ,\n|lists --version --help -h -V -v -- - as giving the line of no argument, leaving out -q"
      "musl_parenthesis|reports it as not found although|reports it as not found (Exec format error) although|tells the shell's message for the glibc tarball's t on a system without glibc as \\[[^\n]*not found \\(Exec format error\\)[^\n]*\\], where the musl root's shell says \\[not found\\]")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 was)
    list(GET case 2 made)
    list(GET case 3 says)
    string(REPLACE "${was}" "${made}" wrong "${page}")
    if(wrong STREQUAL page)
      message(FATAL_ERROR "man/t.1.in no longer says [${was}]: "
                          "control.readme.figures_page_${name} has nothing to change")
    endif()
    string(REPLACE "_" "-" copy "page-${name}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-figures/${copy}.1.in "${wrong}")
    t_fails_for(control.readme.figures_page_${name} 1
      "doc-figures: FAULT: [^\n]*/${copy}\\.1\\.in ${says}"
      ${T_PYTHON} ${T_JUDGES}/doc-figures ${PROJECT_SOURCE_DIR}/README.md
        ${CMAKE_CURRENT_BINARY_DIR}/readme-figures/${copy}.1.in ${PROJECT_SOURCE_DIR})
    list(APPEND T_FIGURE_TESTS control.readme.figures_page_${name})
  endforeach()
  set_tests_properties(${T_FIGURE_TESTS} PROPERTIES TIMEOUT 30)
endif()
