# Lint as tests that fail on a finding; a missing tool is a visible skip.
file(GLOB T_OWN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/t.cpp ${PROJECT_SOURCE_DIR}/bench/*.cpp)
file(GLOB_RECURSE T_OWN_TEST_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/tests/*.inc)
list(APPEND T_OWN_SOURCES ${T_OWN_TEST_SOURCES})
# The lint's own fixtures hold findings on purpose; the controls read them.
list(FILTER T_OWN_SOURCES EXCLUDE REGEX "/tests/lint/fixtures/")
# A data folder's sources are made-up text for a judge, never compiled.
list(FILTER T_OWN_SOURCES EXCLUDE REGEX "/tests/[^/]+/data/")
set(T_OWN_TUS ${T_OWN_SOURCES})
list(FILTER T_OWN_TUS INCLUDE REGEX "\\.cpp$")

# t_lint(NAME TOOL ARGS...): the test runs the tool found for TOOL with ARGS.
function(t_lint name tool)
  string(MAKE_C_IDENTIFIER "T_LINT_${tool}" var)
  find_program(${var} ${tool})
  if(${var})
    add_test(NAME lint.${name} COMMAND ${ARGN})
    # The slowest tests, started first so that none of them is left running
    # alone at the end.
    set_tests_properties(lint.${name} PROPERTIES ENVIRONMENT "T_LINT_TOOL=${${var}}" COST 1000
      TIMEOUT 600)
  else()
    add_test(NAME lint.${name} COMMAND sh -c "echo '${tool} is not installed: skipped'; exit 77")
    set_tests_properties(lint.${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()

set(T_TOOL ${CMAKE_CURRENT_LIST_DIR}/run-tool)
set(T_TIDY_PROGRAM ${CMAKE_CURRENT_LIST_DIR}/tidy-program)
# t.cpp and the fixtures are built by several targets, most of them with
# options that leave the text the checks read unchanged; each distinct unit
# is linted once.
set(T_TIDY_DISTINCT ${CMAKE_CURRENT_LIST_DIR}/tidy-distinct)
set(T_TIDY_ARGS --quiet --warnings-as-errors=*)
# In a test program the analyser follows no call. Following GoogleTest's
# assertion macros into their helpers is what made each of these take
# minutes: each TEST body with EXPECTs took 2 to 4 s, where the same
# comparisons written plainly take 15 ms. Every other check runs there as
# anywhere, and the analyser still follows each path within a function;
# t.cpp, the libraries, fixtures and benchmark keep the analyser whole.
set(T_TIDY_PROGRAM_ARGS ${T_TIDY_ARGS}
  --extra-arg=-Xclang --extra-arg=-analyzer-config --extra-arg=-Xclang --extra-arg=ipa=none)
set(T_CPPCHECK_ARGS --enable=warning,style,performance,portability --library=googletest
  --inline-suppr
  # Taste, and misfires on structs read only through GetParam().
  --suppress=useStlAlgorithm --suppress=unusedStructMember
  --quiet --error-exitcode=1)
t_lint(clang_format clang-format ${T_TOOL} --dry-run -Werror ${T_OWN_SOURCES})
foreach(tu ${T_OWN_TUS})
  get_filename_component(tu_name ${tu} NAME_WE)
  if(tu_name MATCHES "_test$" AND T_PYTHON)
    # Compiled under NAME_code where its control builds link the same objects.
    set(owner ${tu_name})
    if(TARGET ${tu_name}_code)
      set(owner ${tu_name}_code)
    endif()
    t_lint(clang_tidy.${tu_name} clang-tidy
      ${T_PYTHON} ${T_TIDY_PROGRAM} ${CMAKE_BINARY_DIR} ${owner} ${tu} ${T_TIDY_PROGRAM_ARGS})
  elseif(T_PYTHON)
    t_lint(clang_tidy.${tu_name} clang-tidy
      ${T_PYTHON} ${T_TIDY_DISTINCT} ${CMAKE_BINARY_DIR} ${tu_name} ${tu} ${T_TIDY_ARGS})
  else()
    t_lint(clang_tidy.${tu_name} clang-tidy ${T_TOOL} -p ${CMAKE_BINARY_DIR} ${T_TIDY_ARGS} ${tu})
  endif()
endforeach()
t_lint(cppcheck cppcheck ${T_TOOL} --project=${CMAKE_BINARY_DIR}/compile_commands.json
  ${T_CPPCHECK_ARGS})

# The lint fails on a finding seeded in a fixture, each tool as its test
# above runs it. The test-program fixture is found through a compile command
# of its own target, as tidy-program finds a test program's.
set(T_LINT_FIXTURES ${CMAKE_CURRENT_LIST_DIR}/fixtures)
set(T_LINT_SEEDED ${CMAKE_BINARY_DIR}/lint/seeded)
file(WRITE ${T_LINT_SEEDED}/compile_commands.json "[\n\
 {\"directory\": \"${CMAKE_BINARY_DIR}\",\n\
  \"arguments\": [\"${CMAKE_CXX_COMPILER}\", \"-std=c++17\", \"-Wall\", \"-Wextra\", \"-o\",\n\
    \"CMakeFiles/tidy_program.dir/tidy_program.cpp.o\", \"-c\", \"${T_LINT_FIXTURES}/tidy_program.cpp\"],\n\
  \"file\": \"${T_LINT_FIXTURES}/tidy_program.cpp\"},\n\
 {\"directory\": \"${CMAKE_BINARY_DIR}\",\n\
  \"arguments\": [\"${CMAKE_CXX_COMPILER}\", \"-std=c++17\", \"-Wall\", \"-Wextra\", \"-o\",\n\
    \"CMakeFiles/tidy_library.dir/tidy_library.cpp.o\", \"-c\", \"${T_LINT_FIXTURES}/tidy_library.cpp\"],\n\
  \"file\": \"${T_LINT_FIXTURES}/tidy_library.cpp\"},\n\
 {\"directory\": \"${CMAKE_BINARY_DIR}\",\n\
  \"arguments\": [\"${CMAKE_CXX_COMPILER}\", \"-std=c++17\", \"-O3\", \"-o\",\n\
    \"CMakeFiles/tidy_twice.dir/tidy_twice.cpp.o\", \"-c\", \"${T_LINT_FIXTURES}/tidy_twice.cpp\"],\n\
  \"file\": \"${T_LINT_FIXTURES}/tidy_twice.cpp\"},\n\
 {\"directory\": \"${CMAKE_BINARY_DIR}\",\n\
  \"arguments\": [\"${CMAKE_CXX_COMPILER}\", \"-std=c++17\", \"-O0\", \"-fPIE\", \"-mavx2\", \"-o\",\n\
    \"CMakeFiles/tidy_twice_pie.dir/tidy_twice.cpp.o\", \"-c\", \"${T_LINT_FIXTURES}/tidy_twice.cpp\"],\n\
  \"file\": \"${T_LINT_FIXTURES}/tidy_twice.cpp\"},\n\
 {\"directory\": \"${CMAKE_BINARY_DIR}\",\n\
  \"arguments\": [\"${CMAKE_CXX_COMPILER}\", \"-std=c++17\", \"-DT_SEEDED\", \"-O3\", \"-o\",\n\
    \"CMakeFiles/tidy_twice_seeded.dir/tidy_twice.cpp.o\", \"-c\", \"${T_LINT_FIXTURES}/tidy_twice.cpp\"],\n\
  \"file\": \"${T_LINT_FIXTURES}/tidy_twice.cpp\"}\n\
]\n")
function(t_lint_control name tool says)
  string(MAKE_C_IDENTIFIER "T_LINT_${tool}" var)
  if(${var} AND T_PYTHON)
    t_fails_for(control.lint.${name} 1 "${says}" env T_LINT_TOOL=${${var}} ${ARGN})
  else()
    add_test(NAME control.lint.${name}
      COMMAND sh -c "echo '${tool} or python3 is not installed: control not judged'; exit 77")
    set_tests_properties(control.lint.${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()
t_lint_control(clang_tidy_library clang-tidy
  "tidy_library.cpp:4:[0-9]+: error: .*\\[clang-analyzer-core.NullDereference"
  ${T_PYTHON} ${T_TIDY_DISTINCT} ${T_LINT_SEEDED} tidy_library ${T_LINT_FIXTURES}/tidy_library.cpp
  ${T_TIDY_ARGS})
t_lint_control(clang_tidy_program clang-tidy
  "tidy_program.cpp:7:[0-9]+: error: .*\\[clang-analyzer-core.NullDereference"
  ${T_PYTHON} ${T_TIDY_PROGRAM} ${T_LINT_SEEDED} tidy_program ${T_LINT_FIXTURES}/tidy_program.cpp
  ${T_TIDY_PROGRAM_ARGS})
# The seeded build of tidy_twice.cpp differs from the first only by a define,
# which changes its text: dropped as a repeat, the finding would go unseen.
t_lint_control(clang_tidy_distinct clang-tidy
  "tidy_twice.cpp:6:[0-9]+: error: .*\\[clang-analyzer-core.NullDereference"
  ${T_PYTHON} ${T_TIDY_DISTINCT} ${T_LINT_SEEDED} tidy_twice ${T_LINT_FIXTURES}/tidy_twice.cpp
  ${T_TIDY_ARGS})
# Its other build differs only by options that leave the text as it is, and
# is linted once.
if(T_PYTHON)
  add_test(NAME lint.tidy_distinct_merges COMMAND env T_LINT_TOOL=true ${T_PYTHON}
    ${T_TIDY_DISTINCT} ${T_LINT_SEEDED} tidy_twice ${T_LINT_FIXTURES}/tidy_twice.cpp)
  set_tests_properties(lint.tidy_distinct_merges PROPERTIES PASS_REGULAR_EXPRESSION
    "tidy_twice_pie.dir/tidy_twice.cpp.o: the same unit as [^\n]*/tidy_twice.dir/tidy_twice.cpp.o\n[^\n]*: 2 of 3 commands linted\n")
endif()
t_lint_control(cppcheck cppcheck
  "cppcheck_finding.cpp:6:[0-9]+: error: .*\\[arrayIndexOutOfBounds\\]"
  ${T_TOOL} ${T_CPPCHECK_ARGS} ${T_LINT_FIXTURES}/cppcheck_finding.cpp)
