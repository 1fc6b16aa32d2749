# t as a process: its line, its exit status, its streams.

t_gtest(process_test ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp OWN_MAIN ARGS --exe $<TARGET_FILE:t>)
add_dependencies(process_test t)
# The harness's own, and the expectation and verdict on made-up results.
t_judge_each(process_test ONCE Verdict.* Expectation.* Harness.*)
# A test that runs the program, run once with the rest, must be caught so;
# and a pattern that matches nothing.
set(T_NEEDS_NO_EXE ${T_JUDGES}/needs-no-exe $<TARGET_FILE:process_test>)
t_fails_for(control.process.once_runs_t 1
  "expect-failures: Stdout.ReaderGoneIsDeathBySigpipe FAILED"
  ${T_NEEDS_NO_EXE} Verdict.*:Stdout.ReaderGoneIsDeathBySigpipe ${T_PYTHON} ${T_EXPECT_FAILURES} --within 60)
t_fails_for(control.process.once_matches_nothing 1
  "needs-no-exe: no test of [^\n]*process_test matches Nothing.\\*"
  ${T_NEEDS_NO_EXE} Nothing.* ${T_PYTHON} ${T_EXPECT_FAILURES} --within 60)
# Exactly the two write-failure cases must fail against a program that
# ignores write errors, and for that reason.
t_control(control.process.unchecked_write
  "Stdout/FailedWrite.ExitsOneAndSaysWhy/DevFull=exit status 0, expected 1"
  "Stdout/FailedWrite.ExitsOneAndSaysWhy/Closed=exit status 0, expected 1"
  -- $<TARGET_FILE:process_test> --exe $<TARGET_FILE:unchecked_write> --gtest_filter=Stdout/*)
