# Each layer's test program with its negative controls.

# t's kernels built with t's own options: the tests call the code t ships.
add_library(t_kernels OBJECT t_kernels.cpp)
t_program_flags(t_kernels)
t_gtest(kernel_test kernel_test.cpp $<TARGET_OBJECTS:t_kernels>)
# Negative controls: the same tests against scalar stand-ins with the two
# faults they exist to catch must fail, and for that reason.
add_executable(broken_kernels kernel_test.cpp fixtures/broken_kernels.cpp)
target_link_libraries(broken_kernels PRIVATE tsupport GTest::gtest_main)
t_test_code(broken_kernels)
target_compile_definitions(broken_kernels PRIVATE BROKEN_KERNELS)
t_control(control.kernels.write_past_dst
  "Offsets/KernelPlacement.UnalignedAndWithinBounds/FourPast64=outside both operands was written"
  "Pages/KernelGuards.OperandsAgainstInaccessiblePages/DstAtPageEnd=Terminated by signal"
  -- $<TARGET_FILE:broken_kernels> --gtest_filter=*KernelPlacement*FourPast64*:*DstAtPageEnd*)
t_control(control.kernels.sum_instead_of_square
  "Values/KernelSpecial.Lane/NegativeSquaredIsPositive=lane 3: want 0x1.2p+3 (0x41100000), got -0x1.8p+2 (0xc0c00000)"
  -- $<TARGET_FILE:broken_kernels> --gtest_filter=*NegativeSquaredIsPositive*)

# A stand-in right in dst that leaves its sums in src: every placement must
# fail for the src check alone; the random patterns, whose reference reads
# src after the call, are left out.
add_executable(broken_kernels_src kernel_test.cpp fixtures/broken_kernels.cpp)
target_link_libraries(broken_kernels_src PRIVATE tsupport GTest::gtest_main)
t_test_code(broken_kernels_src)
target_compile_definitions(broken_kernels_src PRIVATE BROKEN_KERNELS T_FAULT_WRITES_SRC)
t_control(control.kernels.write_src
  "Offsets/KernelPlacement.UnalignedAndWithinBounds/Aligned=src lane 0 was written"
  "Offsets/KernelPlacement.UnalignedAndWithinBounds/FourPast64=src lane 0 was written"
  "Offsets/KernelPlacement.UnalignedAndWithinBounds/OddOffsets=src lane 0 was written"
  "Offsets/KernelPlacement.UnalignedAndWithinBounds/StraddlePage=src lane 0 was written"
  -- $<TARGET_FILE:broken_kernels_src> --gtest_filter=-*RandomBitPatterns*)

t_gtest(process_test process_test.cpp OWN_MAIN ARGS --exe $<TARGET_FILE:t>)
add_dependencies(process_test t)
# Exactly the two write-failure cases must fail against a program that
# ignores write errors, and for that reason.
t_control(control.process.unchecked_write
  "Stdout/FailedWrite.ExitsOneAndSaysWhy/DevFull=exit status 0, expected 1"
  "Stdout/FailedWrite.ExitsOneAndSaysWhy/Closed=exit status 0, expected 1"
  -- $<TARGET_FILE:process_test> --exe $<TARGET_FILE:unchecked_write> --gtest_filter=Stdout/*)
# Started as some runners and shells start their programs, with SIGCHLD and
# SIGPIPE ignored, the harness still reaps its children and t still gets
# the default dispositions: every test that runs a child passes.
t_control(harness.started_with_signals_ignored all-pass=12
  -- ${T_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/with-signals-ignored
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
  COMMAND ${T_SIGNALS_IGNORED_BY} ${T_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/with-signals-ignored
    ${T_GREP} SigIgn /proc/self/status)
t_fails_for(control.harness.runner_sets_nothing 1 "^SigIgn: [0-9a-f]+\nsignal 17 is not ignored"
  ${T_SIGNALS_IGNORED_BY} ${T_PYTHON} -c "import os, sys\nos.execv(sys.argv[1], sys.argv[1:])"
    ${T_GREP} SigIgn /proc/self/status)

t_gtest(machine_code_test machine_code_test.cpp OWN_MAIN)
target_link_libraries(machine_code_test PRIVATE tdisasm)
set(t_machine_code_defs
  OBJDUMP="${T_OBJDUMP}" T_EXE="$<TARGET_FILE:t>" T_ENVFLAGS_EXE="$<TARGET_FILE:t_envflags>"
  T_AVX2_EXE="$<TARGET_FILE:t_avx2>" T_LOOP_EXE="$<TARGET_FILE:loop_kernels>"
  T_RUNTIME_RECORD_EXE="$<TARGET_FILE:faulty_decision_runtime_record>"
  T_KERNEL_TEST_EXE="$<TARGET_FILE:kernel_test>" T_UNHARDENED_EXE="$<TARGET_FILE:t_unhardened>"
  T_READS_DST_EXE="$<TARGET_FILE:mutant_add16_reads_dst>"
  T_IDIOMS_T="$<TARGET_OBJECTS:idioms_t>" T_IDIOMS_NATIVE="$<TARGET_OBJECTS:idioms_native>"
  T_IDIOMS_NONE="$<TARGET_OBJECTS:idioms_none>" T_IDIOMS_DROPPED="${T_IDIOMS_DROPPED}")
target_compile_definitions(machine_code_test PRIVATE ${t_machine_code_defs})
add_dependencies(machine_code_test t t_envflags t_avx2 loop_kernels faulty_decision_runtime_record
  kernel_test t_unhardened mutant_add16_reads_dst idioms_none ${T_IDIOMS_BUILT})
# Negative control: a reader without its mnemonic opinion and without the
# XOP and 3DNow! rules must fail exactly the samples only those catch.
add_executable(broken_reader machine_code_test.cpp disasm.cpp baseline_isa.cpp)
target_link_libraries(broken_reader PRIVATE tsupport GTest::gtest)
t_test_code(broken_reader)
target_compile_definitions(broken_reader PRIVATE ${t_machine_code_defs} BROKEN_READER)
t_control(control.machine_code.broken_reader
  "Decoded/BaselineReader.EachOpinionAlone/popcnt=the mnemonic check passes popcnt"
  "Decoded/BaselineReader.EachOpinionAlone/vpcmov=the encoding rules say [] of vpcmov"
  "Decoded/BaselineReader.EachOpinionAlone/pfadd=the encoding rules say [] of pfadd"
  -- $<TARGET_FILE:broken_reader> --exe $<TARGET_FILE:t>
  --gtest_filter=Decoded/*/popcnt:Decoded/*/vpcmov:Decoded/*/pfadd:Decoded/*/andnps:Decoded/*/vpxor)

# Every model the emulator lists, one after another; and valgrind's
# virtual processor.
t_gtest(qemu_test qemu_test.cpp TIMEOUT 300)
target_compile_definitions(qemu_test PRIVATE T_QEMU="${T_QEMU}" T_EXE="$<TARGET_FILE:t>"
  T_VALGRIND="${T_VALGRIND}"
  T_UNGUARDED_EXE="$<TARGET_FILE:faulty_decision_always_yes>"
  T_CPU_PROBE_EXE="$<TARGET_FILE:cpu_probe>")
add_dependencies(qemu_test t faulty_decision_always_yes cpu_probe)
# Built for the baseline, like t, so that it runs on every model.
add_executable(cpu_probe cpu_probe.cpp cpu_features.cpp)
t_test_code(cpu_probe)
target_compile_options(cpu_probe PRIVATE ${T_BASELINE_FLAGS})

# The injector as a command, for looking at one scenario by hand.
add_executable(cpuid_inject cpuid_inject_main.cpp)
target_link_libraries(cpuid_inject PRIVATE tinject)
t_test_code(cpuid_inject)
target_compile_definitions(cpuid_inject PRIVATE OBJDUMP="${T_OBJDUMP}")
# The command on its own, every part of what it did judged by one script;
# its controls: a decision that asks leaf 7 before the maximum, and a
# stand-in that claims the deadline's message but exits 0.
if(T_PYTHON)
  set(T_INJECT_CMD ${T_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cpuid-inject-command)
  add_test(NAME cpuid_inject.forced_no
    COMMAND ${T_INJECT_CMD} forced_no $<TARGET_FILE:cpuid_inject> $<TARGET_FILE:t>)
  add_test(NAME cpuid_inject.never_ends
    COMMAND ${T_INJECT_CMD} never_ends $<TARGET_FILE:cpuid_inject>
      $<TARGET_FILE:faulty_decision_spins>)
  add_test(NAME control.cpuid_inject.forced_no
    COMMAND ${T_INJECT_CMD} forced_no $<TARGET_FILE:cpuid_inject>
      $<TARGET_FILE:faulty_decision_ignores_max_leaf> --wrong "asked leaves [7,1], expected [0,1]")
  add_test(NAME control.cpuid_inject.never_ends
    COMMAND ${T_INJECT_CMD} never_ends ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/says-it-stopped
      $<TARGET_FILE:faulty_decision_spins> --wrong "exit status 0, expected 2"
      --wrong "does not say where the program stood")
endif()

t_gtest(inject_test inject_test.cpp OWN_MAIN)
target_link_libraries(inject_test PRIVATE tinject)
target_compile_definitions(inject_test PRIVATE OBJDUMP="${T_OBJDUMP}"
  T_CPUID_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data/cpuid"
  T_EXE="$<TARGET_FILE:t>" T_NOPIE_EXE="$<TARGET_FILE:t_nopie>"
  T_CPUID_ONLY_EXE="$<TARGET_FILE:faulty_decision_cpuid_only>"
  T_IGNORES_MAX_LEAF_EXE="$<TARGET_FILE:faulty_decision_ignores_max_leaf>"
  T_REQUIRES_VENDOR_EXE="$<TARGET_FILE:faulty_decision_requires_vendor>"
  T_SPINS_EXE="$<TARGET_FILE:faulty_decision_spins>"
  T_ADJACENT_SITES_EXE="$<TARGET_FILE:adjacent_sites>"
  T_UNOPTIMISED_EXE="$<TARGET_FILE:t_unoptimised>"
  T_UD2_AT_ENTRY_EXE="$<TARGET_FILE:tracer_faults_ud2_at_entry>"
  T_UD2_AFTER_ENTRY_EXE="$<TARGET_FILE:tracer_faults_ud2_after_entry>"
  T_XGETBV_ECX1_EXE="$<TARGET_FILE:tracer_faults_xgetbv_ecx1>")
add_dependencies(inject_test t t_nopie faulty_decision_cpuid_only
  faulty_decision_ignores_max_leaf faulty_decision_requires_vendor faulty_decision_spins
  adjacent_sites t_unoptimised tracer_faults_ud2_at_entry tracer_faults_ud2_after_entry
  tracer_faults_xgetbv_ecx1)

t_gtest(package_test package_test.cpp)
target_compile_definitions(package_test PRIVATE READELF="${T_READELF}" T_GROFF="${T_GROFF}"
  T_EXE="$<TARGET_FILE:t>" T_UNHARDENED_EXE="$<TARGET_FILE:t_unhardened>"
  T_COMPILER_ID="${CMAKE_CXX_COMPILER_ID}" T_CXX="${CMAKE_CXX_COMPILER}"
  CMAKE_COMMAND="${CMAKE_COMMAND}" T_BUILD_DIR="${CMAKE_BINARY_DIR}"
  T_CPACK="${CMAKE_CPACK_COMMAND}" T_TAR="${T_TAR}" T_GZIP="${T_GZIP}" T_DPKG_DEB="${T_DPKG_DEB}"
  T_LINTIAN="${T_LINTIAN}" T_DPKG_SHLIBDEPS="${T_DPKG_SHLIBDEPS}" T_PACKAGE_NAME="${T_PACKAGE_NAME}" T_VERSION="${PROJECT_VERSION}"
)
add_dependencies(package_test t t_unhardened)
