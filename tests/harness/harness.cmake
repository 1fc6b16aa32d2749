# The harness started as daemons and scripts start programs, and its
# runners judged on what they do.

add_executable(stream_report ${CMAKE_CURRENT_LIST_DIR}/fixtures/stream_report.cpp)
t_test_code(stream_report)
t_gtest(harness_test ${CMAKE_CURRENT_LIST_DIR}/harness_test.cpp)
target_compile_definitions(harness_test PRIVATE T_STREAM_REPORT="$<TARGET_FILE:stream_report>")
add_dependencies(harness_test stream_report)

if(T_PYTHON)
  set(T_WITH_STREAMS_CLOSED ${T_PYTHON} ${T_RUNNERS}/with-streams-closed)
  # Started with stdin, or stdin and stdout, closed, the harness's own
  # files take those numbers: every child still gets what its case says,
  # and so does t in each of process_test's cases.
  t_control(harness.started_with_stdin_closed all-pass=5
    -- ${T_WITH_STREAMS_CLOSED} 0 -- $<TARGET_FILE:harness_test>)
  t_control(harness.started_with_stdin_stdout_closed all-pass=5
    -- ${T_WITH_STREAMS_CLOSED} 0 1 -- $<TARGET_FILE:harness_test>)
  t_control(harness.process_test_with_stdin_stdout_closed all-pass=17
    -- ${T_WITH_STREAMS_CLOSED} 0 1 -- $<TARGET_FILE:process_test> --exe $<TARGET_FILE:t>
    --gtest_filter=Inputs/*:Stdout/*:Stdout.*)

  # The controls: the harness with its descriptors left where they landed.
  set(T_HARNESS_FAULTS ${CMAKE_CURRENT_LIST_DIR}/data/harness-faults.tsv)
  set(faults ${CMAKE_CURRENT_BINARY_DIR}/harness-faults)
  file(MAKE_DIRECTORY ${faults}/guest)
  add_custom_command(OUTPUT ${faults}/run_process.cpp
    COMMAND ${T_PYTHON} ${T_MAKE_MUTANT}
      ${T_LIB}/run_process.cpp ${T_HARNESS_FAULTS} unlifted_fds
      ${faults}/run_process.cpp
    DEPENDS ${T_LIB}/run_process.cpp ${T_HARNESS_FAULTS}
      ${T_MAKE_MUTANT}
    COMMENT "The harness with its descriptors left where they land" VERBATIM)
  add_library(tsupport_unlifted STATIC ${faults}/run_process.cpp ${T_LIB}/cpu_features.cpp)
  target_include_directories(tsupport_unlifted PUBLIC ${T_LIB})
  t_test_code(tsupport_unlifted)
  add_executable(harness_test_unlifted ${CMAKE_CURRENT_LIST_DIR}/harness_test.cpp)
  target_link_libraries(harness_test_unlifted PRIVATE tsupport_unlifted GTest::gtest_main)
  t_test_code(harness_test_unlifted)
  target_compile_definitions(harness_test_unlifted PRIVATE
    T_STREAM_REPORT="$<TARGET_FILE:stream_report>")
  add_dependencies(harness_test_unlifted stream_report)
  set(prefix Child/Streams.ChildGetsWhatTheCaseSays)
  t_control(control.harness.unlifted_fds_stdin_closed
    "${prefix}/EmptyIn=0=closed 1=open" "${prefix}/BytesIn=0=closed 1=open"
    "${prefix}/ClosedOut=0=closed 1=closed"
    -- ${T_WITH_STREAMS_CLOSED} 0 -- $<TARGET_FILE:harness_test_unlifted>)
  t_control(control.harness.unlifted_fds_stdin_stdout_closed
    "${prefix}/EmptyIn=0=closed 1=closed" "${prefix}/BytesIn=0=closed 1=closed"
    "${prefix}/ClosedIn=0=closed 1=closed" "${prefix}/ClosedOut=0=closed 1=closed"
    -- ${T_WITH_STREAMS_CLOSED} 0 1 -- $<TARGET_FILE:harness_test_unlifted>)
endif()

# Started as some runners and shells start their programs, with SIGCHLD and
# SIGPIPE ignored, the harness still reaps its children and t still gets
# the default dispositions: every test that runs a child passes.
t_control(harness.started_with_signals_ignored all-pass=17
  -- ${T_PYTHON} ${T_RUNNERS}/with-signals-ignored
  $<TARGET_FILE:process_test> --exe $<TARGET_FILE:t> --gtest_filter=Inputs/*:Stdout/*:Stdout.*)
# Which holds only if the runner does ignore them: grep, started by it from
# a shell with both reset to the default, reads its own mask (bit N-1 for
# signal N). Python ignores SIGPIPE itself, so SIGCHLD is what shows a
# runner that sets nothing; the control is such a runner.
find_program(T_GREP NAMES grep REQUIRED)
# Written without a ';', which would split it into a list.
set(T_SIGNALS_IGNORED_BY sh -c [=[m=$("$@" | sed -n 's/^SigIgn:[[:space:]]*//p')
    echo "SigIgn: $m"
    if [ -z "$m" ]
    then echo "no mask read"
         exit 1
    fi
    for s in 13 17
    do
      if [ $((0x$m >> (s - 1) & 1)) != 1 ]
      then echo "signal $s is not ignored"
           exit 1
      fi
    done]=] sh env --default-signal=SIGCHLD,SIGPIPE)
add_test(NAME harness.runner_ignores_signals
  COMMAND ${T_SIGNALS_IGNORED_BY} ${T_PYTHON} ${T_RUNNERS}/with-signals-ignored
    ${T_GREP} SigIgn /proc/self/status)
t_fails_for(control.harness.runner_sets_nothing 1 "^SigIgn: [0-9a-f]+\nsignal 17 is not ignored"
  ${T_SIGNALS_IGNORED_BY} ${T_PYTHON} -c "import os, sys\nos.execv(sys.argv[1], sys.argv[1:])"
    ${T_GREP} SigIgn /proc/self/status)

# What runs programs from a scratch directory, with /tmp noexec and empty:
# each must pass and leave /tmp empty (lintian's databases included). The
# control: a program that leaves two files there.
set(T_IN_NOEXEC_TMP ${T_RUNNERS}/in-noexec-tmp)
add_test(NAME noexec_tmp.packages
  COMMAND ${T_IN_NOEXEC_TMP} $<TARGET_FILE:package_test> --gtest_filter=Install.*:Packages.*:Deb.*)
add_test(NAME noexec_tmp.read_only_tree
  COMMAND ${T_IN_NOEXEC_TMP} ${T_JUDGES}/read-only-build ${PROJECT_SOURCE_DIR})
t_fails_for(control.noexec_tmp.leftovers 1 "left in /tmp: mldbm-elf-x t-install-x"
  ${T_IN_NOEXEC_TMP} sh -c "touch /tmp/mldbm-elf-x /tmp/t-install-x")
set_tests_properties(noexec_tmp.packages noexec_tmp.read_only_tree PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 300)
# package_test's waits for the tree's turn, all of this run's together,
# below the 300 s with the installs and the packing themselves.
set_tests_properties(noexec_tmp.packages PROPERTIES ENVIRONMENT T_TURN_WITHIN=120)
set_tests_properties(control.noexec_tmp.leftovers PROPERTIES
  SKIP_REGULAR_EXPRESSION "^SKIP: not root")
# The runner with its tmpfs mounted without noexec must refuse to run.
if(T_PYTHON)
  set(exec_allowed ${CMAKE_CURRENT_BINARY_DIR}/harness-faults/tmp_exec_allowed/in-noexec-tmp)
  add_custom_command(OUTPUT ${exec_allowed}
    COMMAND ${T_PYTHON} ${T_MAKE_MUTANT} ${T_IN_NOEXEC_TMP}
      ${CMAKE_CURRENT_LIST_DIR}/data/harness-faults.tsv tmp_exec_allowed ${exec_allowed}
    COMMAND chmod +x ${exec_allowed}
    DEPENDS ${T_IN_NOEXEC_TMP} ${CMAKE_CURRENT_LIST_DIR}/data/harness-faults.tsv ${T_MAKE_MUTANT}
    COMMENT "in-noexec-tmp with its /tmp executable" VERBATIM)
  add_custom_target(noexec_tmp_faults ALL DEPENDS ${exec_allowed})
  t_fails_for(control.noexec_tmp.exec_allowed 1 "^/tmp is not noexec: a program in it ran"
    ${exec_allowed} true)
  set_tests_properties(control.noexec_tmp.exec_allowed PROPERTIES
    SKIP_REGULAR_EXPRESSION "^SKIP: not root")
endif()

# with-made-up never runs its command on a copy whose row no longer applies:
# the stale row stops it, saying so. The command here would pass.
if(T_PYTHON)
  t_fails_for(control.harness.with_made_up_stale_row 1
    "STALE: gone of [^\n]*stale\\.tsv no longer applies"
    ${T_RUNNERS}/with-made-up ${T_PYTHON} ${PROJECT_SOURCE_DIR}/t.cpp
      ${PROJECT_SOURCE_DIR}/tests/mutants/data/stale.tsv gone
      ${CMAKE_CURRENT_BINARY_DIR}/with-made-up/stale.cpp true)
  set_tests_properties(control.harness.with_made_up_stale_row PROPERTIES TIMEOUT 30)
endif()
