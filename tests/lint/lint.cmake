# Lint as tests that fail on a finding; a missing tool is a visible skip.
file(GLOB T_OWN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/t.cpp ${PROJECT_SOURCE_DIR}/bench/*.cpp)
file(GLOB_RECURSE T_OWN_TEST_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/tests/*.inc)
list(APPEND T_OWN_SOURCES ${T_OWN_TEST_SOURCES})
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
t_lint(clang_format clang-format ${T_TOOL} --dry-run -Werror ${T_OWN_SOURCES})
foreach(tu ${T_OWN_TUS})
  get_filename_component(tu_name ${tu} NAME_WE)
  t_lint(clang_tidy.${tu_name} clang-tidy
    ${T_TOOL} -p ${CMAKE_BINARY_DIR} --quiet --warnings-as-errors=* ${tu})
endforeach()
t_lint(cppcheck cppcheck ${T_TOOL} --project=${CMAKE_BINARY_DIR}/compile_commands.json
  --enable=warning,style,performance,portability --library=googletest --inline-suppr
  # Taste, and misfires on structs read only through GetParam().
  --suppress=useStlAlgorithm --suppress=unusedStructMember
  --quiet --error-exitcode=1)
