# t as a process: its line, its exit status, its streams.

t_gtest(process_test ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp OWN_MAIN ARGS --exe $<TARGET_FILE:t>)
add_dependencies(process_test t)
# Exactly the two write-failure cases must fail against a program that
# ignores write errors, and for that reason.
t_control(control.process.unchecked_write
  "Stdout/FailedWrite.ExitsOneAndSaysWhy/DevFull=exit status 0, expected 1"
  "Stdout/FailedWrite.ExitsOneAndSaysWhy/Closed=exit status 0, expected 1"
  -- $<TARGET_FILE:process_test> --exe $<TARGET_FILE:unchecked_write> --gtest_filter=Stdout/*)
