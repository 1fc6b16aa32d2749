# Checks on the suite itself, the benchmark and the README's commands.

# The benchmark on both of grep's answers, whichever this host gives, and
# its judge stopping on runs that end otherwise than told. Needs the
# benchmark's runner, so only in a tree that builds it.
if(BUILD_BENCHMARKS)
  if(T_VALGRIND AND T_PYTHON)
    add_test(NAME bench.both_answers
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/bench-answers ${PROJECT_SOURCE_DIR}
        ${CMAKE_CURRENT_BINARY_DIR}/bench-trees $<TARGET_FILE:alternate>)
  else()
    add_test(NAME bench.both_answers
      COMMAND sh -c "echo 'valgrind or python3 is not installed: the benchmark cannot run'; exit 77")
    set_tests_properties(bench.both_answers PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  set_tests_properties(bench.both_answers PROPERTIES TIMEOUT 300)
endif()

# The README's build for a tree that cannot be written, tried in one
# mounted read-only.
add_test(NAME readme.read_only_tree
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/read-only-build ${PROJECT_SOURCE_DIR})
set_tests_properties(readme.read_only_tree PROPERTIES SKIP_RETURN_CODE 77)

# Proof of the above on every run, and that no test passes or fails on one
# piece of a regular expression that CMake split at a ';'. The controls:
# listings in which one test has no timeout, and one a split expression.
if(T_PYTHON)
  set(T_CHECK_TESTS ${T_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/check-test-properties)
  add_test(NAME suite.test_properties
    COMMAND ${T_CHECK_TESTS} ${CMAKE_CTEST_COMMAND} ${CMAKE_BINARY_DIR})
  add_test(NAME control.suite.timeouts
    COMMAND ${T_CHECK_TESTS} --json ${CMAKE_CURRENT_SOURCE_DIR}/data/ctest/one-without-timeout.json)
  add_test(NAME control.suite.split_expression
    COMMAND ${T_CHECK_TESTS} --json ${CMAKE_CURRENT_SOURCE_DIR}/data/ctest/one-split-expression.json)
  set_tests_properties(control.suite.timeouts PROPERTIES
    PASS_REGULAR_EXPRESSION "^lacks a timeout: without_timeout\n")
  set_tests_properties(control.suite.split_expression PROPERTIES
    PASS_REGULAR_EXPRESSION "^PASS_REGULAR_EXPRESSION of split is a list of 2 pieces: ")
endif()
