# Plausible faults of t.cpp (data/mutants/faults.tsv), each built as t is:
# every one must make a test fail, on any host. The quick tests judge it
# first; one that none of them catches must fail in a booted AVX-512 guest.
# The control: a change that changes nothing (equivalent.tsv) must be said
# to survive, after the judge has gone through every layer.
set(T_MUTANTS ${CMAKE_CURRENT_SOURCE_DIR}/data/mutants)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/mutants)
set(T_MUTANT_KINDS faults equivalent)
if(NOT T_PYTHON)
  # Without python3 no mutant can be made or judged: one visible skip.
  set(T_MUTANT_KINDS "")
  add_test(NAME mutant.all COMMAND sh -c "echo 'python3 is not installed: no mutant built'; exit 77")
  set_tests_properties(mutant.all PROPERTIES SKIP_RETURN_CODE 77)
endif()
foreach(kind ${T_MUTANT_KINDS})
  set(table ${T_MUTANTS}/${kind}.tsv)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} lines REGEX "^[a-z]")
  foreach(line ${lines})
    string(REGEX MATCH "^[a-z0-9_]+" mutant "${line}")
    set(src ${CMAKE_CURRENT_BINARY_DIR}/mutants/${mutant}.cpp)
    add_custom_command(OUTPUT ${src}
      COMMAND ${T_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/make-mutant ${PROJECT_SOURCE_DIR}/t.cpp
        ${table} ${mutant} ${src}
      DEPENDS ${PROJECT_SOURCE_DIR}/t.cpp ${table} ${CMAKE_CURRENT_SOURCE_DIR}/make-mutant
      COMMENT "Mutant ${mutant} of t.cpp" VERBATIM)
    t_variant(mutant_${mutant} ${src})
    # A fault may leave a kernel or a constant unused.
    target_compile_options(mutant_${mutant} PRIVATE -Wno-unused-function -Wno-unused-const-variable)
    set(test mutant.${mutant})
    if(kind STREQUAL "equivalent")
      set(test control.mutant.${mutant})
    endif()
    add_test(NAME ${test}
      COMMAND ${T_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/judge-mutant $<TARGET_FILE:mutant_${mutant}>
        $<TARGET_FILE:process_test> $<TARGET_FILE:inject_test> $<TARGET_FILE:machine_code_test>
        --boot $<TARGET_FILE:guest_test>)
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
    if(kind STREQUAL "equivalent")
      set_tests_properties(${test} PROPERTIES
        PASS_REGULAR_EXPRESSION "not caught by process_test, inject_test, machine_code_test\nSURVIVED")
    endif()
  endforeach()
endforeach()
