# Checks on the suite itself, the benchmark and the README's commands.

# The benchmark on both of grep's answers, whichever this host gives, with
# this host's t and with stand-ins for t of each answer, and its runner
# stopping on runs that end otherwise than told. Needs the
# benchmark's runner, so only in a tree that builds it.
if(BUILD_BENCHMARKS)
  if(T_VALGRIND AND T_PYTHON)
    add_test(NAME bench.both_answers
      COMMAND ${T_JUDGES}/bench-answers ${PROJECT_SOURCE_DIR}
        ${CMAKE_CURRENT_BINARY_DIR}/bench-trees $<TARGET_FILE:alternate>)
  else()
    add_test(NAME bench.both_answers
      COMMAND sh -c "echo 'valgrind or python3 is not installed: the benchmark cannot run'; exit 77")
    set_tests_properties(bench.both_answers PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  set_tests_properties(bench.both_answers PROPERTIES TIMEOUT 300)
  # The control: a stand-in bench/run that passes on a kernel with the flag
  # and fails on one without; the judge must name that answer.
  t_fails_for(control.bench.both_answers_without_fails 1
    "FAIL: bench/run on a kernel without the flag exited 1:"
    ${T_JUDGES}/bench-answers ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/bench-trees
      $<TARGET_FILE:alternate> ${CMAKE_CURRENT_LIST_DIR}/stand-in-bench-run)
  set_tests_properties(control.bench.both_answers_without_fails PROPERTIES TIMEOUT 60)
  # And one that says its kernel lists the flag whatever the file it was
  # given says: the judge must hold it to the flag of each file.
  t_fails_for(control.bench.both_answers_misreported 1
    "FAIL: bench/run on a kernel without the flag did not say so:"
    ${T_JUDGES}/bench-answers ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/bench-trees
      $<TARGET_FILE:alternate> ${CMAKE_CURRENT_LIST_DIR}/stand-in-bench-run-misreports)
  set_tests_properties(control.bench.both_answers_misreported PROPERTIES TIMEOUT 60)
endif()

# The README's build for a tree that cannot be written, tried in one
# mounted read-only.
add_test(NAME readme.read_only_tree
  COMMAND ${T_JUDGES}/read-only-build ${PROJECT_SOURCE_DIR})
set_tests_properties(readme.read_only_tree PROPERTIES SKIP_RETURN_CODE 77)

# Proof of the above on every run, and that no test passes or fails on one
# piece of a regular expression that CMake split at a ';'. The controls:
# listings in which one test has no timeout, one a split expression, one an
# inner limit past its timeout, two a boot deadline that with its backup is
# not below theirs, one runs release-check without --within, two whose
# --within and the turn waits release-check bounds apart (--turn-within,
# given or its own) are not below their timeout together, four whose turn
# waits in a shell judge that packs (--turn-within, given or its own) or in
# package_test (T_TURN_WITHIN, which it must be given) are not below it,
# and two wait for a bare prefix: a control's text cut down to "FAULT: "
# proves nothing.
if(T_PYTHON)
  set(T_CHECK_TESTS ${T_PYTHON} ${T_JUDGES}/check-test-properties)
  add_test(NAME suite.test_properties
    COMMAND ${T_CHECK_TESTS} ${CMAKE_CTEST_COMMAND} ${CMAKE_BINARY_DIR})
  foreach(case
      "timeouts|one-without-timeout|^lacks a timeout: without_timeout\n"
      "split_expression|one-split-expression|^PASS_REGULAR_EXPRESSION of split is a list of 2 pieces: "
      "inner_limit|one-inner-limit-too-long|^inner limit of past_limit is 900 s, not below its timeout of 600 s\n"
      "guest_limit|one-guest-limit-too-long|^limit of backup_past_limit is T_GUEST_TIMEOUT=390 and 30 s after it, 420 s, not below its timeout of 420 s\nlimit of past_limit is T_GUEST_TIMEOUT=450 "
      "release_check_within|one-release-check-without-within|^runs release-check without --within: without\n3 tests, 1 faults"
      "release_check_turn|one-release-check-turn-past-limit|^limit of turn_default_past is --within 240 and --turn-within 600 \\(release-check's own\\), 840 s, not below its timeout of 800 s\nlimit of turn_given_past is --within 100 and --turn-within 30, 130 s, not below its timeout of 120 s\n3 tests, 2 faults"
      "turn_judge|one-turn-judge-past-limit|^limit of judge_default_past is --turn-within 600 \\(packaged-t's own\\), not below its timeout of 120 s\nlimit of judge_given_past is --turn-within 130, not below its timeout of 120 s\nruns package_test without T_TURN_WITHIN: program_without\nlimit of program_given_past is T_TURN_WITHIN=150, not below its timeout of 120 s\n7 tests, 4 faults"
      "bare_prefix|one-bare-prefix|^expected text of bare_prefix says 0 words past its prefix, not 2: \\[FAULT: \\]\nexpected text of bare_reason says 0 words past its prefix, not 2: \\[Stdout.DevFull=\\]\n3 tests, 2 faults")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 listing)
    list(GET case 2 says)
    t_fails_for(control.suite.${name} 1 "${says}"
      ${T_CHECK_TESTS} --json ${CMAKE_CURRENT_LIST_DIR}/data/ctest/${listing}.json)
  endforeach()
endif()

# Every program release-check runs (or any judge that keeps a budget) is
# given what is left of its --within (timeout=time_left(...)), read from
# its syntax tree, or says why not. The
# controls: made-up scripts (data/timeouts/) with one call each given no
# timeout, timeout=None, a fixed one, none under an imported name, and an
# excuse that gives no reason; their twin, each call bounded or excused,
# passes.
if(T_PYTHON)
  set(T_CHECK_TIMEOUTS ${T_PYTHON} ${T_JUDGES}/check-timeouts)
  set(T_TIMEOUT_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/data/timeouts)
  add_test(NAME suite.subprocess_timeouts COMMAND ${T_CHECK_TIMEOUTS} --budgeted ${T_JUDGES})
  add_test(NAME suite.subprocess_timeouts_made_up_hold
    COMMAND ${T_CHECK_TIMEOUTS} ${T_TIMEOUT_SCRIPTS}/clean.py)
  foreach(case
      "no_timeout|no-timeout|:10: subprocess.run is given no timeout"
      "timeout_none|timeout-none|:9: subprocess.run is given timeout=None, not what is left \\(time_left\\)"
      "fixed_timeout|fixed-timeout|:9: subprocess.run is given timeout=600, not what is left \\(time_left\\)"
      "imported_run|imported-run|:5: subprocess.check_output is given no timeout"
      "bare_excuse|bare-excuse|:5: subprocess.run is given no timeout")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 script)
    list(GET case 2 says)
    t_fails_for(control.suite.subprocess_${name} 1 "/${script}.py${says}\n[0-9]+ calls in ${script}.py, 1 faults"
      ${T_CHECK_TIMEOUTS} ${T_TIMEOUT_SCRIPTS}/${script}.py)
  endforeach()
endif()

# expect-failures, which judges the controls, on made-up reports of a run
# in which Stdout.DevFull is to fail for its reason: the right report
# passes; the named test failing for another reason, another test failing
# as well, the named test passing, and no expectation at all must each be
# refused (exit 1, or 2 for the call), saying why.
if(T_PYTHON)
  set(T_REPORTS ${CMAKE_CURRENT_LIST_DIR}/data/gtest)
  set(T_DEVFULL "Stdout.DevFull=exit status 0, expected 1")
  add_test(NAME expect_failures.right_report
    COMMAND ${T_PYTHON} ${T_EXPECT_FAILURES} ${T_DEVFULL} --json ${T_REPORTS}/right.json)
  foreach(case
      "wrong-reason|1|expect-failures: Stdout.DevFull failed, but not with \\[exit status 0, expected 1\\]"
      "another-fails|1|expect-failures: Inputs.Closed FAILED as well"
      "named-passes|1|expect-failures: Stdout.DevFull PASSED, where it must fail with "
      "right|2|expect-failures: no expectation given")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 report)
    list(GET case 1 status)
    list(GET case 2 says)
    set(expectation ${T_DEVFULL})
    if(status STREQUAL "2")
      set(expectation "")
      set(name control.expect_failures.no_expectation)
    else()
      string(REPLACE "-" "_" name "control.expect_failures.${report}")
    endif()
    t_fails_for(${name} ${status} "${says}"
      ${T_PYTHON} ${T_EXPECT_FAILURES} ${expectation} --json ${T_REPORTS}/${report}.json)
  endforeach()
endif()

# A skip beside the named failure, as a control's other tests give for a
# tool the host lacks, judged nothing: it is refused unless named
# (skipped=NAME), and a named skip must be one. The report: the right one
# with Inputs.Closed skipped.
if(T_PYTHON)
  add_test(NAME expect_failures.named_skip
    COMMAND ${T_PYTHON} ${T_EXPECT_FAILURES} ${T_DEVFULL} skipped=Inputs.Closed
      --json ${T_REPORTS}/skip-beside-failure.json)
  foreach(case
      "skip_beside_failure||skip-beside-failure|expect-failures: Inputs.Closed SKIPPED as well"
      "named_skip_passed|skipped=Inputs.Closed|right|expect-failures: Inputs.Closed PASSED, where it must be skipped"
      "other_skip_named|skipped=Stdout.Pipe|skip-beside-failure|expect-failures: Inputs.Closed SKIPPED as well")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 skip)
    list(GET case 2 report)
    list(GET case 3 says)
    t_fails_for(control.expect_failures.${name} 1 "${says}"
      ${T_PYTHON} ${T_EXPECT_FAILURES} ${T_DEVFULL} ${skip} --json ${T_REPORTS}/${report}.json)
  endforeach()
  # A skip named alone, or any name beside a count, is a call that judges
  # nothing of what it names.
  t_fails_for(control.expect_failures.skip_alone 2 "expect-failures: only skipped=NAME given"
    ${T_PYTHON} ${T_EXPECT_FAILURES} skipped=Inputs.Closed --json ${T_REPORTS}/right.json)
  t_fails_for(control.expect_failures.count_and_name 2
    "expect-failures: 'all-pass=3' judges every test"
    ${T_PYTHON} ${T_EXPECT_FAILURES} all-pass=3 ${T_DEVFULL} --json ${T_REPORTS}/right.json)
endif()

# The same for all-pass=N and all-skip=N, on made-up reports of three
# passes, two skips, and one skip beside one pass: the right count of the
# right outcome passes; a count that is not the run's, a skip or a failure
# under all-pass, and a pass under all-skip must each be refused.
if(T_PYTHON)
  add_test(NAME expect_failures.all_pass_right
    COMMAND ${T_PYTHON} ${T_EXPECT_FAILURES} all-pass=3 --json ${T_REPORTS}/named-passes.json)
  add_test(NAME expect_failures.all_skip_right
    COMMAND ${T_PYTHON} ${T_EXPECT_FAILURES} all-skip=2 --json ${T_REPORTS}/all-skipped.json)
  foreach(case
      "all_pass_count|all-pass=2|named-passes|expect-failures: 3 tests ran, not 2"
      "all_skip_count|all-skip=3|all-skipped|expect-failures: 2 tests ran, not 3"
      "all_pass_skipped|all-pass=2|one-skipped|expect-failures: InjectedYes.KernelsRunToNine SKIPPED"
      "all_pass_failed|all-pass=3|right|expect-failures: Stdout.DevFull FAILED: tests/process/process_test.cpp:140"
      "all_skip_passed|all-skip=2|one-skipped|expect-failures: InjectedAsIs.RealAnswersGiveTheRealDecision PASSED")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 expectation)
    list(GET case 2 report)
    list(GET case 3 says)
    t_fails_for(control.expect_failures.${name} 1 "${says}"
      ${T_PYTHON} ${T_EXPECT_FAILURES} ${expectation} --json ${T_REPORTS}/${report}.json)
  endforeach()
endif()

# skip-report on made-up results, as ctest --output-junit writes them: one
# with two skips, a GoogleTest one and an exit-77 one, which must each be
# listed with the reason given, and one without, which lists none. As the
# workflow's step (--step) it reads them only where that step's preset
# said so, and anywhere else skips saying why, not reading another run's.
if(T_PYTHON)
  set(T_SKIP_REPORT ${T_PYTHON} ${T_JUDGES}/skip-report)
  set(T_JUNIT ${CMAKE_CURRENT_LIST_DIR}/data/junit)
  set(T_WITH_SKIPS_LISTED "^2 of 4 tests skipped, each with its reason:
  inject_test.InjectedYes.KernelsRunToNine
      no usable AVX-512F on this machine: every injected yes is proven by the program dying of SIGILL
  readme.read_only_tree
      no mount namespace can be made here: the read-only tree is not tried")
  t_fails_for(skips.listed_with_reasons 0 "${T_WITH_SKIPS_LISTED}"
    ${T_SKIP_REPORT} ${T_JUNIT}/with-skips.xml)
  t_fails_for(skips.none_listed 0 "^0 of 2 tests skipped, each with its reason:"
    ${T_SKIP_REPORT} ${T_JUNIT}/no-skips.xml)
  # Its skip judged as a status, so that a skip where it must read fails,
  # and the skip it must give elsewhere is a pass.
  foreach(case "read_in_the_step|T_SKIPS_STEP=1|0|${T_WITH_SKIPS_LISTED}"
      "skipped_elsewhere|-u T_SKIPS_STEP|77|^skip-report: not run as the workflow's last step ")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 env)
    separate_arguments(env UNIX_COMMAND "${env}")
    list(GET case 2 status)
    list(GET case 3 says)
    t_fails_for(skips.${name} ${status} "${says}"
      NO_SKIP env ${env} ${T_SKIP_REPORT} --step ${T_JUNIT}/with-skips.xml)
  endforeach()
endif()

# In CI a skip for want of a package or tool fails the report, naming it:
# a made-up run in which lintian's check skipped, not installed, and one in
# which a tool .ci/run does not list is missing, as a reason made at run
# time says it (ci-packages, reading the sources, cannot see that one). Out
# of CI the same run is only listed.
if(T_PYTHON)
  foreach(case "ci_installs|lintian|CI=true|1|skip-report: in CI, release.lintian skipped for want of lintian, which .ci/run installs"
      "outside_ci|lintian|-u CI|0|  release.lintian\n      lintian is not installed \\(Debian package lintian\\): the .deb is not checked"
      "ci_lacks|unlisted|CI=true|1|skip-report: in CI, guest.kernel skipped for want of xsltproc, which .ci/run does not install")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 run)
    list(GET case 2 env)
    separate_arguments(env UNIX_COMMAND "${env}")
    list(GET case 3 status)
    list(GET case 4 says)
    set(test skips.${name}_${run}_skipped)
    if(status STREQUAL "1")
      set(test control.${test})
    endif()
    t_fails_for(${test} ${status} "${says}" NO_SKIP env ${env} ${T_SKIP_REPORT} ${T_JUNIT}/${run}-skipped.xml)
  endforeach()
endif()

# needs-no-exe, which shows that the tests run once a tree judge no
# executable, on a made-up program's reports: one where all passed passes;
# one with a skip beside a pass passes, naming the skip as not judged; one
# where all skipped is a skip (exit 77). A failure is caught by
# control.process.once_runs_t.
if(T_PYTHON)
  foreach(case "all_passed|gated-passed|0|exited 0\n  PASSED   InjectedYes.KernelsRunToNine\n  PASSED   Kernels.Chained"
      "one_skipped|one-skipped|0|needs-no-exe: not judged, skipped: InjectedYes.KernelsRunToNine"
      "all_skipped|all-skipped|77|needs-no-exe: every test skipped, none judged: InjectedYes.KernelsRunToNine Kernels.Chained")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 report)
    list(GET case 2 status)
    list(GET case 3 says)
    t_fails_for(suite.needs_no_exe_${name} ${status} "${says}" NO_SKIP
      env REPORT=${T_REPORTS}/${report}.json ${T_JUDGES}/needs-no-exe ${T_REPORTS}/gives-report
        * ${T_PYTHON} ${T_EXPECT_FAILURES} --within 10)
  endforeach()
endif()

# Which tests must be skipped without a usable AVX-512F and pass with it
# (host-gated, by /proc/cpuinfo's flags): inject_test's injected yes, and
# every kernel test. A skip made a plain return passes on a host without
# AVX-512F, and only this says it must not. The other host is made up: two
# gated tests, skipped and passed, each judged under both cpuinfo files.
if(T_PYTHON)
  set(T_HOST_GATED ${T_JUDGES}/host-gated)
  math(EXPR within "${T_TEST_TIMEOUT} - 20")
  foreach(case "inject_test|1|--gtest_filter=InjectedYes.KernelsRunToNine" "kernel_test|21|")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 program)
    list(GET case 1 n)
    list(GET case 2 filter)
    add_test(NAME skips.host_gated.${program}
      COMMAND ${T_HOST_GATED} /proc/cpuinfo ${n} ${T_PYTHON} ${T_EXPECT_FAILURES}
        --within ${within} -- $<TARGET_FILE:${program}> ${filter})
  endforeach()
  set(T_CPUINFO ${CMAKE_CURRENT_LIST_DIR}/data/cpuinfo)
  foreach(case "with|gated-passed|0|" "without|all-skipped|0|"
      "with|all-skipped|1|expect-failures: InjectedYes.KernelsRunToNine SKIPPED\n"
      "without|gated-passed|1|expect-failures: InjectedYes.KernelsRunToNine PASSED\n")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 host)
    list(GET case 1 report)
    list(GET case 2 status)
    list(GET case 3 says)
    set(name skips.host_gated_${host}_avx512f_${report})
    set(judge ${T_HOST_GATED} ${T_CPUINFO}/${host}-avx512f 2 ${T_PYTHON} ${T_EXPECT_FAILURES}
      --json ${T_REPORTS}/${report}.json)
    if(status STREQUAL "0")
      add_test(NAME ${name} COMMAND ${judge})
    else()
      t_fails_for(control.${name} ${status} "${says}" ${judge})
    endif()
  endforeach()
endif()

# t_fails_for itself: a script that says its fault but exits 0, and one that
# exits 1 saying something else, must each fail a control (WILL_FAIL turns
# that failure into this test's pass); the right pair must pass.
t_fails_for(suite.fails_for_holds 1 "FAULT: said so" sh -c "echo 'FAULT: said so' && exit 1")
t_fails_for(control.suite.fails_for_exit_0 1 "FAULT: said so" sh -c "echo 'FAULT: said so' && exit 0")
t_fails_for(control.suite.fails_for_other_words 1 "FAULT: said so" sh -c "echo 'FAULT: else' && exit 1")
set_tests_properties(control.suite.fails_for_exit_0 control.suite.fails_for_other_words PROPERTIES
  WILL_FAIL TRUE)
set_tests_properties(suite.fails_for_holds control.suite.fails_for_exit_0
  control.suite.fails_for_other_words PROPERTIES TIMEOUT 10)

# expect-failures keeps its own limit: a program that does not end is
# stopped at --within, and said to be.
if(T_PYTHON)
  t_fails_for(control.expect_failures.out_of_time 1
    "expect-failures: [^\n]*/hangs did not end within 2 s"
    ${T_PYTHON} ${T_EXPECT_FAILURES} all-pass=1 --within 2 -- ${PROJECT_SOURCE_DIR}/tests/release/data/hangs)
  set_tests_properties(control.expect_failures.out_of_time PROPERTIES TIMEOUT 20)
endif()

# The suite started where it cannot run stops at once, saying why in one
# line: CTest listing this tree's tests, and configuring the suite, each
# under a TMPDIR that names no directory and under one that holds an
# apostrophe (named outside the build tree, whose own path may hold one). A
# TMPDIR with a space in it is a start that will do.
set(T_START_WHY "start the suite with another TMPDIR, or none")
foreach(case
    "tmpdir_missing|/nonexistent/t start|is not a directory"
    "tmpdir_apostrophe|/nonexistent/it's|holds an apostrophe, under which CMake cannot find GoogleTest")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 tmpdir)
  list(GET case 2 says)
  t_fails_for(suite.start.${name} 8 "check-start: TMPDIR=${tmpdir} ${says}: ${T_START_WHY}"
    env "TMPDIR=${tmpdir}" ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_BINARY_DIR} -N)
  t_fails_for(suite.start.configure_${name} 1 "check-start: TMPDIR=${tmpdir} ${says}: ${T_START_WHY}"
    env "TMPDIR=${tmpdir}" ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}
    -B ${CMAKE_CURRENT_BINARY_DIR}/start-configure-${name} -G ${CMAKE_GENERATOR}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DBUILD_TESTING=ON -DT_PORTABLE=OFF)
endforeach()
# (No ';' in a t_fails_for command: the script's lines are its own.)
t_fails_for(suite.start.tmpdir_space 0 "Test project [^\n]*\n(.*\n)?Total Tests: [1-9]"
  sh -c "d=$(mktemp -d '/var/tmp/t start.XXXXXX') || exit 1
TMPDIR=\"$d\" \"$0\" --test-dir \"$1\" -N
s=$?
rmdir \"$d\"
exit $s" ${CMAKE_CTEST_COMMAND} ${CMAKE_BINARY_DIR})

# A part of the suite run again under a start that broke it before: through
# a view of this tree's tests (CTest writes its logs there, not into the
# tree that runs this test) that reads the tree's CTestCustom.cmake.
#   foreign_locale  the 13 tests that failed under a locale not installed
#                   here, bash's warning landing before their anchored text;
#                   bash must first be seen to warn under it
#   tmpdir_space    the machine-code layer, which writes the bytes objdump
#                   reads under $TMPDIR, and the scripts that make scratch
#                   there with mktemp, under a TMPDIR with a space in it
set(T_START_VIEW ${CMAKE_CURRENT_BINARY_DIR}/start-view)
file(WRITE ${T_START_VIEW}/CTestTestfile.cmake "subdirs([==[${CMAKE_CURRENT_BINARY_DIR}]==])\n")
file(WRITE ${T_START_VIEW}/CTestCustom.cmake "include([==[${CMAKE_BINARY_DIR}/CTestCustom.cmake]==])\n")
set(T_FOREIGN_LOCALE_TESTS "^(control\\.guest\\.build_kernel_scratch_by_name|portable\\.mirror|control\\.portable\\.mirror_security|control\\.harness\\.runner_sets_nothing|control\\.suite\\.(timeouts|split_expression|inner_limit|guest_limit|release_check_within)|skips\\.(listed_with_reasons|none_listed|read_in_the_step|skipped_elsewhere))$")
t_fails_for(suite.start.foreign_locale 0 "bash warns: [^\n]*cannot change locale[^\n]*\n(.*\n)?100% tests passed, 0 tests failed out of [1-9][0-9]*"
  sh -c "echo \"bash warns: $(LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 bash -c : 2>&1)\"
LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 \"$0\" --test-dir \"$1\" -R \"$2\" -j4 --output-on-failure"
  ${CMAKE_CTEST_COMMAND} ${T_START_VIEW} ${T_FOREIGN_LOCALE_TESTS})
t_fails_for(suite.start.tmpdir_space_tests 0 "100% tests passed, 0 tests failed out of [1-9][0-9]"
  sh -c "d=$(mktemp -d '/var/tmp/t start.XXXXXX') || exit 1
TMPDIR=\"$d\" \"$0\" --test-dir \"$1\" -R '^(machine_code_test\\.|portable\\.mirror$|control\\.guest\\.build_kernel)' -j4 --output-on-failure
s=$?
rmdir \"$d\"
exit $s" ${CMAKE_CTEST_COMMAND} ${T_START_VIEW})

# Every package a skip reason names is one .ci/run installs: one left out
# of its list does not fail CI, whose checks that need it only skip. The
# control: a copy of .ci/run without lintian, which must be refused naming
# where lintian is asked for.
if(T_PYTHON)
  set(T_CI_PACKAGES ${T_PYTHON} ${T_JUDGES}/ci-packages ${PROJECT_SOURCE_DIR})
  add_test(NAME suite.ci_packages COMMAND ${T_CI_PACKAGES})
  # The packages are checked in the tree of the README's test command's g++
  # or clang++ preset; the control: presets that turn the checks off in both.
  set(T_RELEASE_CHECKED ${T_PYTHON} ${T_JUDGES}/release-checked)
  add_test(NAME suite.release_checked
    COMMAND ${T_RELEASE_CHECKED} ${PROJECT_SOURCE_DIR}/CMakePresets.json gcc clang)
  t_fails_for(control.suite.release_unchecked 1
    "FAULT: none of gcc, clang checks the release's packages"
    ${T_RELEASE_CHECKED} ${CMAKE_CURRENT_LIST_DIR}/data/presets/release-unchecked.json gcc clang)
  t_fails_for(control.suite.ci_packages_without_lintian 1
    "ci-packages: lintian, named at tests/[^\n]*, is not in [^\n]*/ci-run-without-lintian's packages\n"
    sh -c "sed '/^ *#/!s/ lintian / /' \"$0/.ci/run\" >\"$1\" || exit 2
! grep -qw lintian \"$1\" || exit 2
out=$1
shift
exec \"$@\" \"$out\"" ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/ci-run-without-lintian
    ${T_CI_PACKAGES})
endif()

# The docs' counts of facts of the tree (the fault rows, those of each
# promise, the promises, the faulty decisions) held against the tree, so
# that a row added leaves no figure behind unseen. The control: a made-up
# doc whose every kind of figure is wrong, each named with what the
# made-up tables hold; and a made-up doc whose figures hold passes.
if(T_PYTHON)
  set(T_DOC_COUNTS ${T_PYTHON} ${T_JUDGES}/doc-counts)
  set(T_MADE_UP_COUNTS ${CMAKE_CURRENT_LIST_DIR}/data/doc-counts)
  add_test(NAME suite.doc_counts
    COMMAND ${T_DOC_COUNTS} --faults ${T_MUTANTS}/faults.tsv --decisions ${T_DECISIONS}
      ${PROJECT_SOURCE_DIR}/docs/verification.md ${PROJECT_SOURCE_DIR}/tests/mutants/README.md
      ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/development.md)
  add_test(NAME suite.doc_counts_made_up_hold
    COMMAND ${T_DOC_COUNTS} --faults ${T_MADE_UP_COUNTS}/faults.tsv
      --decisions ${T_MADE_UP_COUNTS}/decisions.tsv ${T_MADE_UP_COUNTS}/right-counts.md)
  t_fails_for(control.suite.doc_counts_wrong 1
    "^STALE COUNT: [^\n]*wrong-counts.md:3: \"2 plausible faults of `t.cpp`\", but the tree has 3 [^\n]*\nSTALE COUNT: [^\n]*:7: promise 1 says 2 faults, but lists 1: leaf_six\nSTALE COUNT: [^\n]*:8: promise 2 lists `gone_row`, but [^\n]*\nSTALE COUNT: [^\n]*:8: promise 2 says 1 faults, but lists 2: [^\n]*\nSTALE COUNT: [^\n]*:7: the promise table lists no `decision_inverted`, [^\n]*\nSTALE COUNT: [^\n]*:10: \"Counts: 3 promises\", but the promise table has 2 rows\nSTALE COUNT: [^\n]*:10: \"row 1: 1\" for row 1, but row 1 of the promise table says 2\nSTALE COUNT: [^\n]*:11: \"rows 2, 4: 2 each\" for row 2, but [^\n]*\nSTALE COUNT: [^\n]*:11: \"rows 2, 4: 2 each\" for row 4, but row 4 of the promise table gives no count\nSTALE COUNT: [^\n]*:11: \"2 faulty decisions\", but the promise table names 1 "
    ${T_DOC_COUNTS} --faults ${T_MADE_UP_COUNTS}/faults.tsv
      --decisions ${T_MADE_UP_COUNTS}/decisions.tsv ${T_MADE_UP_COUNTS}/wrong-counts.md)
  # Every doc given is read, not the first alone: the stale figure is in the
  # second, after one whose figures hold.
  t_fails_for(control.suite.doc_counts_wrong_in_second 1
    "^STALE COUNT: [^\n]*/stale-figure.md:3: \"4 faults of `t.cpp`\", but the tree has 3 \\(the rows of the fault table\\)"
    ${T_DOC_COUNTS} --faults ${T_MADE_UP_COUNTS}/faults.tsv
      --decisions ${T_MADE_UP_COUNTS}/decisions.tsv ${T_MADE_UP_COUNTS}/right-counts.md
      ${T_MADE_UP_COUNTS}/stale-figure.md)
  # And not the last alone: the stale doc first, the one that holds after it.
  t_fails_for(control.suite.doc_counts_wrong_in_first 1
    "^STALE COUNT: [^\n]*/stale-figure.md:3: \"4 faults of `t.cpp`\", but the tree has 3 \\(the rows of the fault table\\)"
    ${T_DOC_COUNTS} --faults ${T_MADE_UP_COUNTS}/faults.tsv
      --decisions ${T_MADE_UP_COUNTS}/decisions.tsv ${T_MADE_UP_COUNTS}/stale-figure.md
      ${T_MADE_UP_COUNTS}/right-counts.md)
  set_tests_properties(suite.doc_counts suite.doc_counts_made_up_hold control.suite.doc_counts_wrong
    control.suite.doc_counts_wrong_in_second control.suite.doc_counts_wrong_in_first
    PROPERTIES TIMEOUT 30)
endif()

# CI's second pass, run as root over the tests that skipped for the new
# user, judged on made-up results with a stand-in ctest that runs only the
# tests its -R names (exiting with the case's status file, if any). The
# controls: a test that skips again for another reason of privilege, or for
# the same one, one that the rerun left out of either tree, a README block
# test that did not run, one that ran and failed, one that skipped as root
# for a reason that is not about rights, a skip for want of a package CI
# installs, and ctest failing; and the plain build with CMake 3.18, which
# must run as the README block test must, skipped as root.
if(T_PYTHON)
  set(T_RERUN_CASES ${CMAKE_CURRENT_LIST_DIR}/data/rerun)
  foreach(case "good|0|== readme.blocks ran in the gcc tree"
      "skipped_again|1|rerun-as-root: FAULT: noexec_tmp.packages skipped as root too, for want of what root has: in-noexec-tmp: skipped: no mount namespace can be made here"
      "not_rerun|1|rerun-as-root: FAULT: noexec_tmp.packages was not run as root"
      "readme_not_run|1|rerun-as-root: FAULT: readme.blocks did not run in the gcc tree"
      "skipped_for_package|1|rerun-as-root: FAULT: release.lintian skipped as root for want of lintian, which .ci/run installs"
      "same_privilege_reason|1|rerun-as-root: FAULT: static_test.MuslRoot.GlibcTRefusedByMuslsLoader skipped as root too, for want of what root has: chroot needs root"
      "permission_reason|1|rerun-as-root: FAULT: static_test.MuslRoot.GlibcTRefusedByMuslsLoader skipped as root too, for want of what root has: open /dev/kvm: Permission denied"
      "readme_failed|1|rerun-as-root: FAULT: ctest --preset gcc failed \\(exit 8\\)[^\n]*\n(.*\n)*rerun-as-root: FAULT: readme.blocks did not pass in the gcc tree \\(CTest's status \"fail\"\\): readme-blocks: FAULT: [^\n]*failed \\(exit 2\\) in the debian12 root"
      "readme_skipped_as_root|1|rerun-as-root: FAULT: readme.blocks did not run in the gcc tree: it skipped as root: readme-blocks: skipped: the Debian archive at [^\n]* cannot be reached"
      "cmake_3_18_skipped_as_root|1|rerun-as-root: FAULT: readme.cmake_3_18 did not run in the gcc tree: it skipped as root: build-on-debian11: skipped: the Debian archive at [^\n]* cannot be reached"
      "clang_not_rerun|1|rerun-as-root: FAULT: static_test.MuslRoot.GlibcTRefusedByMuslsLoader was not run as root"
      "ctest_fails|1|rerun-as-root: FAULT: ctest --preset gcc failed \\(exit 8\\) on the tests run again as root\nrerun-as-root: FAULT: ctest --preset clang failed \\(exit 8\\)")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 status)
    list(GET case 2 says)
    set(test ci.rerun_as_root_${name})
    if(status STREQUAL "1")
      set(test control.${test})
    endif()
    t_fails_for(${test} ${status} "${says}" NO_SKIP sh -c
      "w=$(mktemp -d \"$1/rerun.XXXXXX\") || exit 2
      mkdir -p \"$w/bin\" \"$w/clone/build/gcc\" \"$w/clone/build/clang\"
      ln -s \"$2\" \"$w/bin/ctest\"
      cp \"$3/gcc.xml\" \"$w/clone/build/gcc/results.xml\"
      cp \"$3/clang.xml\" \"$w/clone/build/clang/results.xml\"
      status=0
      if [ -f \"$3/status\" ]
      then status=$(cat \"$3/status\")
      fi
      PATH=\"$w/bin:$PATH\" T_RERUN_AFTER=\"$3/after\" T_RERUN_STATUS=$status \"$4\" \"$5\" \"$w/clone\"
      s=$?
      rm -rf \"$w\"
      exit $s" sh ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_LIST_DIR}/stand-in-ctest
      ${T_RERUN_CASES}/${name} ${T_PYTHON} ${PROJECT_SOURCE_DIR}/.ci/rerun-as-root)
    set_tests_properties(${test} PROPERTIES TIMEOUT 30)
  endforeach()
endif()

# What CI's run leaves in its /tmp of its own, judged by the script .ci/run
# calls there. The control: a made-up leftover, which must be named.
t_fails_for(ci.nothing_left_in_empty 0 "== [^\n]*/nothing-left/empty holds nothing of the run"
  NO_SKIP sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$0\" \"$1\""
    ${PROJECT_SOURCE_DIR}/.ci/nothing-left-in ${CMAKE_CURRENT_BINARY_DIR}/nothing-left/empty)
# Whatever its name: a leftover not named as the suite's scratch is.
t_fails_for(control.ci.nothing_left_in_other_name 1
  "left in [^\n]*/nothing-left/other-name by the run:\n[^\n]*/nothing-left/other-name/ccMadeUp\\.s"
  NO_SKIP sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && : >\"$1/ccMadeUp.s\" && exec \"$0\" \"$1\""
    ${PROJECT_SOURCE_DIR}/.ci/nothing-left-in ${CMAKE_CURRENT_BINARY_DIR}/nothing-left/other-name)
set_tests_properties(control.ci.nothing_left_in_other_name PROPERTIES TIMEOUT 30)
# Hidden too: a lock file or a tool's state under a name that starts with a dot.
t_fails_for(control.ci.nothing_left_in_hidden 1
  "left in [^\n]*/nothing-left/hidden by the run:\n[^\n]*/nothing-left/hidden/\\.made-up\\.lock"
  NO_SKIP sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && : >\"$1/.made-up.lock\" && exec \"$0\" \"$1\""
    ${PROJECT_SOURCE_DIR}/.ci/nothing-left-in ${CMAKE_CURRENT_BINARY_DIR}/nothing-left/hidden)
set_tests_properties(control.ci.nothing_left_in_hidden PROPERTIES TIMEOUT 30)
t_fails_for(control.ci.nothing_left_in_leftover 1
  "left in [^\n]*/nothing-left/leftover by the run:\n[^\n]*/nothing-left/leftover/t-made-up\\.XXXXXX"
  NO_SKIP sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && : >\"$1/t-made-up.XXXXXX\" && exec \"$0\" \"$1\""
    ${PROJECT_SOURCE_DIR}/.ci/nothing-left-in ${CMAKE_CURRENT_BINARY_DIR}/nothing-left/leftover)
set_tests_properties(ci.nothing_left_in_empty control.ci.nothing_left_in_leftover PROPERTIES
  TIMEOUT 30)

# CI's script itself, run whole on a made-up project whose tools are stubs
# (ci-run-on-stubs): as a user and, in a user namespace, as root. A failing
# test command or benchmark ends it with their status, a file left in its
# /tmp ends it 1, the test command runs in a tree no one else may read,
# and the clone is gone at the end. The controls: copies of .ci/run with
# each of those undone, each of which passed every test before.
set(T_CI_RUN_ON_STUBS ${CMAKE_CURRENT_LIST_DIR}/ci-run-on-stubs ${PROJECT_SOURCE_DIR})
set(T_CI_RUN_WORK ${CMAKE_CURRENT_BINARY_DIR}/ci-run)
foreach(case "user|good|0" "user|test_fails|8" "user|bench_fails|3"
    "root|good|0" "root|test_fails|8" "root|bench_fails|3" "root|tmp_left|1")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 as)
  list(GET case 1 what)
  list(GET case 2 status)
  t_fails_for(ci.run_${as}_${what} 0 "ci-run-on-stubs: ok: .ci/run as ${as} in case ${what} ended ${status}"
    ${T_CI_RUN_ON_STUBS} ${T_CI_RUN_WORK}/${as}-${what} ${as} ${what})
  set_tests_properties(ci.run_${as}_${what} PROPERTIES TIMEOUT 60)
endforeach()
# t_ci_run_control(NAME AS CASE SAYS SED): the judge given .ci/run changed
# by SED, which must change it.
function(t_ci_run_control name as what says sed)
  t_fails_for(control.ci.run_${name} 1 "${says}"
    sh -c "sed \"$0\" \"$1/.ci/run\" >\"$2\" || exit 2
! cmp -s \"$1/.ci/run\" \"$2\" || exit 2
shift 2
exec \"$@\"" ${sed} ${PROJECT_SOURCE_DIR} ${T_CI_RUN_WORK}/${name}.run
    ${T_CI_RUN_ON_STUBS} ${T_CI_RUN_WORK}/control-${name} ${as} ${what} ${T_CI_RUN_WORK}/${name}.run)
  set_tests_properties(control.ci.run_${name} PROPERTIES TIMEOUT 60)
endfunction()
t_ci_run_control(nothing_left_unchecked root tmp_left
  "ci-run-on-stubs: FAULT: .ci/run in case tmp_left ended 0, expected 1"
  "s#^    \\.ci/nothing-left-in /tmp$#    true#")
t_ci_run_control(test_unchecked_as_root root test_fails
  "ci-run-on-stubs: FAULT: .ci/run in case test_fails ended [0-79], expected 8"
  "s#^    as_new_user sh -c \"$test_command\"$#& || true#")
t_ci_run_control(test_unchecked_as_user user test_fails
  "ci-run-on-stubs: FAULT: .ci/run in case test_fails ended [0-79], expected 8"
  "s#^  as_new_user sh -c \"$test_command\"$#& || true#")
t_ci_run_control(not_private user good
  "stub cmake: the tree is not private before the test command runs in it: [^\n]*\n(.*\n)*ci-run-on-stubs: FAULT: .ci/run in case good ended 1, expected 0"
  "s#^chmod -R go-rwx \"$where\"$#:#")
t_ci_run_control(no_test_as_user user good
  "ci-run-on-stubs: FAULT: the test command did not run"
  "s#^  as_new_user sh -c \"$test_command\"$#  exit 0\\n&#")
t_ci_run_control(clone_kept user good
  "ci-run-on-stubs: FAULT: the clone is left at /var/tmp/t ci\\.[^\n]*"
  "s#^trap 'rm -rf \"$where\"' EXIT$#trap : EXIT#")
t_ci_run_control(bench_unchecked user bench_fails
  "ci-run-on-stubs: FAULT: .ci/run in case bench_fails ended 0, expected 3"
  "s#^BENCH_RUNS=30 bench/run$#& || true#")
