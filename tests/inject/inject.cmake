# The decision under injected CPUID and XGETBV answers, traced.

# t built otherwise, and faults the tracer must report as they are.
t_variant(t_nopie ${PROJECT_SOURCE_DIR}/t.cpp)
set_target_properties(t_nopie PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_link_options(t_nopie PRIVATE -no-pie)
# Unoptimised, add16 sets up a frame before its first AVX-512 instruction.
t_variant(t_unoptimised ${PROJECT_SOURCE_DIR}/t.cpp)
target_compile_options(t_unoptimised PRIVATE -O0 -U_FORTIFY_SOURCE)
add_executable(adjacent_sites ${CMAKE_CURRENT_LIST_DIR}/fixtures/adjacent_sites.cpp)
# Faults every processor raises, for the tracer's own tests.
foreach(fault ud2_at_entry ud2_after_entry xgetbv_ecx1 ud2_handled)
  t_variant(tracer_faults_${fault} ${CMAKE_CURRENT_LIST_DIR}/fixtures/tracer_faults.cpp)
  target_compile_definitions(tracer_faults_${fault} PRIVATE T_FAULT_${fault})
endforeach()
# Kernels by t's names that fault on every processor, for the stood-in
# kernels' test.
t_variant(kernels_trap ${CMAKE_CURRENT_LIST_DIR}/fixtures/kernels_trap.cpp)
# Programs a copy rewound to main's entry shows otherwise than a whole run
# does, for the copies' own test.
set(T_WHOLE_RUNS returns_nonzero destructor_writes atexit_writes no_first_run cached_answer
  descriptor_decides)
foreach(kind ${T_WHOLE_RUNS})
  t_variant(whole_runs_${kind} ${CMAKE_CURRENT_LIST_DIR}/fixtures/whole_runs.cpp)
  target_compile_definitions(whole_runs_${kind} PRIVATE T_WHOLE_${kind})
endforeach()

# The injector as a command, for looking at one scenario by hand.
add_executable(cpuid_inject ${CMAKE_CURRENT_LIST_DIR}/cpuid_inject_main.cpp)
target_link_libraries(cpuid_inject PRIVATE tinject)
t_test_code(cpuid_inject)
target_compile_definitions(cpuid_inject PRIVATE OBJDUMP="${T_OBJDUMP}")
# The command on its own, every part of what it did judged by one script;
# its controls: a decision that asks leaf 7 before the maximum, and a
# stand-in that claims the deadline's message but exits 0.
if(T_PYTHON)
  set(T_INJECT_CMD ${T_PYTHON} ${T_JUDGES}/cpuid-inject-command)
  add_test(NAME cpuid_inject.forced_no
    COMMAND ${T_INJECT_CMD} forced_no $<TARGET_FILE:cpuid_inject> $<TARGET_FILE:t>)
  add_test(NAME cpuid_inject.never_ends
    COMMAND ${T_INJECT_CMD} never_ends $<TARGET_FILE:cpuid_inject>
      $<TARGET_FILE:faulty_decision_spins>)
  add_test(NAME control.cpuid_inject.forced_no
    COMMAND ${T_INJECT_CMD} forced_no $<TARGET_FILE:cpuid_inject>
      $<TARGET_FILE:faulty_decision_ignores_max_leaf> --wrong "asked leaves [7,1], expected [0,1]")
  add_test(NAME control.cpuid_inject.never_ends
    COMMAND ${T_INJECT_CMD} never_ends ${CMAKE_CURRENT_LIST_DIR}/fixtures/says-it-stopped
      $<TARGET_FILE:faulty_decision_spins> --wrong "exit status 0, expected 2"
      --wrong "does not say where the program stood")
endif()

t_gtest(inject_test ${CMAKE_CURRENT_LIST_DIR}/inject_test.cpp OWN_MAIN)
target_link_libraries(inject_test PRIVATE tinject)
target_compile_definitions(inject_test PRIVATE OBJDUMP="${T_OBJDUMP}"
  T_CPUID_DATA="${CMAKE_CURRENT_LIST_DIR}/data/cpuid"
  T_EXE="$<TARGET_FILE:t>" T_NOPIE_EXE="$<TARGET_FILE:t_nopie>"
  T_CPUID_ONLY_EXE="$<TARGET_FILE:faulty_decision_cpuid_only>"
  T_IGNORES_MAX_LEAF_EXE="$<TARGET_FILE:faulty_decision_ignores_max_leaf>"
  T_REQUIRES_VENDOR_EXE="$<TARGET_FILE:faulty_decision_requires_vendor>"
  T_SPINS_EXE="$<TARGET_FILE:faulty_decision_spins>"
  T_ADJACENT_SITES_EXE="$<TARGET_FILE:adjacent_sites>"
  T_UNOPTIMISED_EXE="$<TARGET_FILE:t_unoptimised>"
  T_UD2_AT_ENTRY_EXE="$<TARGET_FILE:tracer_faults_ud2_at_entry>"
  T_UD2_AFTER_ENTRY_EXE="$<TARGET_FILE:tracer_faults_ud2_after_entry>"
  T_XGETBV_ECX1_EXE="$<TARGET_FILE:tracer_faults_xgetbv_ecx1>"
  T_UD2_HANDLED_EXE="$<TARGET_FILE:tracer_faults_ud2_handled>"
  T_KERNELS_TRAP_EXE="$<TARGET_FILE:kernels_trap>"
  T_WHOLE_RUNS_DIR="$<TARGET_FILE_DIR:whole_runs_returns_nonzero>")
add_dependencies(inject_test t t_nopie faulty_decision_cpuid_only
  faulty_decision_ignores_max_leaf faulty_decision_requires_vendor faulty_decision_spins
  adjacent_sites t_unoptimised tracer_faults_ud2_at_entry tracer_faults_ud2_after_entry
  tracer_faults_xgetbv_ecx1 tracer_faults_ud2_handled kernels_trap)
foreach(kind ${T_WHOLE_RUNS})
  add_dependencies(inject_test whole_runs_${kind})
endforeach()
# The no-PIE build, the faulty decisions, the tracer's fixtures, the
# oracle, the dumps' index and the injector's pieces on made-up input.
t_judge_each(inject_test ONCE Answers/Injected.Decision/nopie_* Conditions/* Controls/* Index.* HeldPairs.*
  Scenario.* TracerFault.* Ud2/* SignatureSweep.* EveryByteSweep.* Injector.MappingsAreReadByField
  Injector.BreakpointNextToAnotherStaysArmed Injector.ProgramThatNeverEndsFailsInTime
  Injector.JudgeReadsWhatTheProgramWasToldAndDid Injector.KernelsStoodInForGiveTheirResults
  # Thousands of traced cases; the portable and static t decide by the same
  # source, which the mutants' runs judge.
  SOURCE Signatures.* ExtendedLeaves.* Sweep/EveryByte.*)

# Its controls: the injector with each copy's exit status taken as 0, not
# what its exit was given, must fail the copies' test where a whole run's
# status is another (main's return of 4, a handler's _exit(3)); and with
# the copies' filter letting read, open, openat and close by untraced,
# where a descriptor a copy opened and kept decides its next case.
if(T_PYTHON)
  set(faults ${CMAKE_CURRENT_BINARY_DIR}/harness-faults)
  file(MAKE_DIRECTORY ${faults})
  foreach(pair "copies_exit_status_zero=CopiesRunAsWholeRunsDo=whole_runs_returns_nonzero, scenario 0"
      "copies_filter_lets_files_by=CopiesRunAsWholeRunsDo=whole_runs_descriptor_decides, scenario 5"
      "kernels_run_not_stood_in=KernelsStoodInForGiveTheirResults=signal 4 (Illegal instruction), stdout [], stderr []")
    string(REGEX MATCH "^([a-z_]+)=([A-Za-z]+)=(.*)$" matched "${pair}")
    set(fault ${CMAKE_MATCH_1})
    set(test Injector.${CMAKE_MATCH_2})
    set(expected ${CMAKE_MATCH_3})
    add_custom_command(OUTPUT ${faults}/${fault}/cpuid_inject.cpp
      COMMAND ${CMAKE_COMMAND} -E make_directory ${faults}/${fault}
      COMMAND ${T_PYTHON} ${T_MAKE_MUTANT}
        ${T_LIB}/cpuid_inject.cpp ${PROJECT_SOURCE_DIR}/tests/harness/data/harness-faults.tsv
        ${fault} ${faults}/${fault}/cpuid_inject.cpp
      DEPENDS ${T_LIB}/cpuid_inject.cpp ${PROJECT_SOURCE_DIR}/tests/harness/data/harness-faults.tsv
        ${T_MAKE_MUTANT}
      COMMENT "The injector with the harness fault ${fault}" VERBATIM)
    add_library(tinject_${fault} STATIC ${T_LIB}/cpuid_dump.cpp ${T_LIB}/scenario.cpp
      ${faults}/${fault}/cpuid_inject.cpp ${T_LIB}/trace_judge.cpp)
    target_include_directories(tinject_${fault} PUBLIC ${T_LIB})
    target_link_libraries(tinject_${fault} PUBLIC tdisasm)
    t_test_code(tinject_${fault})
    add_executable(inject_test_${fault} ${CMAKE_CURRENT_LIST_DIR}/inject_test.cpp)
    target_link_libraries(inject_test_${fault} PRIVATE tinject_${fault} tsupport GTest::gtest)
    t_test_program(inject_test_${fault})
    get_target_property(inject_defs inject_test COMPILE_DEFINITIONS)
    target_compile_definitions(inject_test_${fault} PRIVATE ${inject_defs})
    get_target_property(inject_deps inject_test MANUALLY_ADDED_DEPENDENCIES)
    add_dependencies(inject_test_${fault} ${inject_deps})
    t_control(control.inject.${fault} "${test}=${expected}"
      -- $<TARGET_FILE:inject_test_${fault}> --gtest_filter=${test})
  endforeach()
endif()
