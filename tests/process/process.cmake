# t as a process: its line, its exit status, its streams.

t_gtest(process_test ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp OWN_MAIN ARGS --exe $<TARGET_FILE:t>)
add_dependencies(process_test t decimal_point change_stdin)
# The stream forms once more with t told each answer, under ptrace.
target_link_libraries(process_test PRIVATE tinject)
target_compile_definitions(process_test PRIVATE OBJDUMP="${T_OBJDUMP}")
# A locale whose decimal point is a comma, made in the build tree, since a
# host may have none generated; the fixture shows that it takes effect.
add_executable(decimal_point ${CMAKE_CURRENT_LIST_DIR}/fixtures/decimal_point.cpp)
t_test_code(decimal_point)
# Changes its stdin's flags or terminal settings, as a fault of t might: the
# harness must see each change from its own side of that input.
add_executable(change_stdin ${CMAKE_CURRENT_LIST_DIR}/fixtures/change_stdin.cpp)
t_test_code(change_stdin)
find_program(T_LOCALEDEF localedef)
set(T_LOCALE_SOURCES /usr/share/i18n/locales/de_DE /usr/share/i18n/charmaps/UTF-8.gz)
set(T_LOCPATH ${CMAKE_CURRENT_BINARY_DIR}/locale)
set(T_LOCALE_MISSING "")
foreach(f ${T_LOCALE_SOURCES})
  if(NOT EXISTS ${f})
    set(T_LOCALE_MISSING "${f} is missing (Debian's locales package)")
  endif()
endforeach()
if(NOT T_LOCALEDEF)
  set(T_LOCALE_MISSING "localedef is not installed")
endif()
if(T_LOCALE_MISSING STREQUAL "")
  add_custom_command(OUTPUT ${T_LOCPATH}/de_DE.UTF-8/LC_NUMERIC
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${T_LOCPATH}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${T_LOCPATH}
    COMMAND ${T_LOCALEDEF} -i de_DE -f UTF-8 ${T_LOCPATH}/de_DE.UTF-8
    DEPENDS ${T_LOCALE_SOURCES}
    COMMENT "a comma-decimal locale, de_DE.UTF-8, under ${T_LOCPATH}" VERBATIM)
  add_custom_target(comma_locale ALL DEPENDS ${T_LOCPATH}/de_DE.UTF-8/LC_NUMERIC)
  add_dependencies(process_test comma_locale)
endif()
# A reader of its input to the end, for the inputs that must never end.
find_program(T_CAT cat REQUIRED)
# What users start t through; stdbuf sets the buffering of t's stdout.
# All three come with every Debian system, as cat does.
find_program(T_SH sh REQUIRED)
find_program(T_ENV env REQUIRED)
find_program(T_STDBUF stdbuf REQUIRED)
target_compile_definitions(process_test PRIVATE T_DECIMAL_POINT="$<TARGET_FILE:decimal_point>"
  T_CHANGE_STDIN="$<TARGET_FILE:change_stdin>"
  T_LOCPATH="${T_LOCPATH}" T_LOCALE_MISSING="${T_LOCALE_MISSING}" T_CAT="${T_CAT}"
  T_SH="${T_SH}" T_ENV="${T_ENV}" T_STDBUF="${T_STDBUF}")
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
# A t that counts fflush's result and not printf's: exactly the cases where
# the line is written, and fails, inside printf must catch it; the fully
# buffered ones, where fflush writes it, cannot.
t_control(control.process.printf_unchecked
  "Buffered/FailedWrite.ExitsOneAndSaysWhy/HungUpTerminal=exit status 0, expected 1"
  "Buffered/FailedWrite.ExitsOneAndSaysWhy/LineBufferedDevFull=exit status 0, expected 1"
  "Buffered/FailedWrite.ExitsOneAndSaysWhy/UnbufferedDevFull=exit status 0, expected 1"
  "Buffered/FailedWrite.ExitsOneAndSaysWhy/LineBufferedClosed=exit status 0, expected 1"
  -- $<TARGET_FILE:process_test> --exe $<TARGET_FILE:mutant_printf_result_unchecked>
  --gtest_filter=Buffered/*:Stdout/*)
