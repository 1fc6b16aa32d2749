# Every model the emulator lists, one after another; and valgrind's
# virtual processor.
t_gtest(qemu_test ${CMAKE_CURRENT_LIST_DIR}/qemu_test.cpp TIMEOUT 300 OWN_MAIN)
target_compile_definitions(qemu_test PRIVATE T_QEMU="${T_QEMU}" T_EXE="$<TARGET_FILE:t>"
  T_VALGRIND="${T_VALGRIND}"
  T_UNGUARDED_EXE="$<TARGET_FILE:faulty_decision_always_yes>"
  T_CPU_PROBE_EXE="$<TARGET_FILE:cpu_probe>")
add_dependencies(qemu_test t faulty_decision_always_yes cpu_probe)
# The unguarded control and the expectation on made-up probe output.
t_judge_each(qemu_test TIMEOUT 300 ONCE Emulated.ControlUnguardedKernelsDieWithSigill
  ModelExpectation.*)
# Built for the baseline, like t, so that it runs on every model.
add_executable(cpu_probe ${CMAKE_CURRENT_LIST_DIR}/cpu_probe.cpp ${T_LIB}/cpu_features.cpp)
t_test_code(cpu_probe)
target_include_directories(cpu_probe PRIVATE ${T_LIB})
target_compile_options(cpu_probe PRIVATE ${T_BASELINE_FLAGS})
