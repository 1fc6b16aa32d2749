# t's machine code read: the baseline ISA outside the kernels, what the
# kernels read and write, and where the decision sits.

# t built otherwise, and code the reader must find fault with.
t_variant(t_envflags ${PROJECT_SOURCE_DIR}/t.cpp)
target_compile_options(t_envflags BEFORE PRIVATE -march=native -mavx2 -mpopcnt)
t_variant(t_avx2 ${PROJECT_SOURCE_DIR}/t.cpp)
target_compile_options(t_avx2 PRIVATE -mavx2)
t_variant(loop_kernels ${CMAKE_CURRENT_LIST_DIR}/fixtures/loop_kernels.cpp)
# Idioms a compiler turns into POPCNT, LZCNT, BMI1, BMI2, MOVBE, SAHF,
# CMPXCHG16B and SSE3 instructions (objects, only read): with t's options
# after the extensions' -m options and after -march=native; with none of
# t's -mno- options; and with each -mno- option left out in turn. The
# explicit -m options make all but the native build the same on any host.
# -ffinite-math-only lets g++ expand fmod inline, where SAHF shows.
set(T_IDIOM_EXTENSIONS -mpopcnt -mlzcnt -mbmi -mbmi2 -mmovbe -msahf -mcx16 -msse3)
function(t_idioms name)
  add_library(${name} OBJECT ${CMAKE_CURRENT_LIST_DIR}/fixtures/baseline_idioms.cpp)
  target_compile_options(${name} PRIVATE ${T_WARNING_FLAGS} ${T_HARDENING_COMPILE_FLAGS}
    -ffinite-math-only ${ARGN})
endfunction()
t_idioms(idioms_t ${T_IDIOM_EXTENSIONS} ${T_BASELINE_FLAGS})
t_idioms(idioms_native -march=native ${T_BASELINE_FLAGS})
set(T_IDIOMS_BUILT idioms_t idioms_native)
set(T_IDIOMS_DROPPED "")
set(t_idioms_none ${T_BASELINE_FLAGS})
list(FILTER t_idioms_none EXCLUDE REGEX "^-mno-")
t_idioms(idioms_none ${T_IDIOM_EXTENSIONS} ${t_idioms_none})
foreach(flag IN LISTS T_BASELINE_FLAGS)
  if(flag MATCHES "^-mno-(.+)$")
    set(kept ${T_BASELINE_FLAGS})
    list(REMOVE_ITEM kept ${flag})
    t_idioms(idioms_no_${CMAKE_MATCH_1} ${T_IDIOM_EXTENSIONS} ${kept})
    list(APPEND T_IDIOMS_BUILT idioms_no_${CMAKE_MATCH_1})
    string(APPEND T_IDIOMS_DROPPED "${CMAKE_MATCH_1}=$<TARGET_OBJECTS:idioms_no_${CMAKE_MATCH_1}>,")
  endif()
endforeach()

# main given the parameters it leaves unused: its code still reads none.
# The warning about them is the point of the edit, not a fault of it.
set(T_MAIN_PARAMETERS ${CMAKE_CURRENT_LIST_DIR}/fixtures/main_parameters.tsv)
foreach(edit main_takes_arguments main_takes_the_environment)
  t_mutant(t_${edit} ${T_MAIN_PARAMETERS} ${edit})
  target_compile_options(t_${edit} PRIVATE -Wno-unused-parameter)
endforeach()

t_test_objects(machine_code_test ${CMAKE_CURRENT_LIST_DIR}/machine_code_test.cpp)
t_gtest(machine_code_test $<TARGET_OBJECTS:machine_code_test_code> OWN_MAIN)
target_link_libraries(machine_code_test PRIVATE tdisasm)
set(t_machine_code_defs
  OBJDUMP="${T_OBJDUMP}" T_EXE="$<TARGET_FILE:t>" T_ENVFLAGS_EXE="$<TARGET_FILE:t_envflags>"
  T_AVX2_EXE="$<TARGET_FILE:t_avx2>" T_LOOP_EXE="$<TARGET_FILE:loop_kernels>"
  T_RUNTIME_RECORD_EXE="$<TARGET_FILE:faulty_decision_runtime_record>"
  T_KERNEL_TEST_EXE="$<TARGET_FILE:kernel_test>" T_UNHARDENED_EXE="$<TARGET_FILE:t_unhardened>"
  T_READS_DST_EXE="$<TARGET_FILE:mutant_add16_reads_dst>"
  T_MAIN_ARGUMENTS_EXE="$<TARGET_FILE:t_main_takes_arguments>"
  T_MAIN_ENVIRONMENT_EXE="$<TARGET_FILE:t_main_takes_the_environment>"
  T_MAIN_PARAMETERS_SOURCES="${CMAKE_CURRENT_BINARY_DIR}/mutants/t_main_takes_arguments.cpp:${CMAKE_CURRENT_BINARY_DIR}/mutants/t_main_takes_the_environment.cpp"
  T_IDIOMS_T="$<TARGET_OBJECTS:idioms_t>" T_IDIOMS_NATIVE="$<TARGET_OBJECTS:idioms_native>"
  T_IDIOMS_NONE="$<TARGET_OBJECTS:idioms_none>" T_IDIOMS_DROPPED="${T_IDIOMS_DROPPED}")
# The C library a static t links in: its symbol table tells the library's
# code, whose system calls are its own business, from t's. (Neither set of
# start files makes a system call.)
set(T_C_LIBRARY_OBJECTS "")
if(NOT T_STATIC_EXE STREQUAL "")
  set(T_C_LIBRARY_OBJECTS ${T_MUSL_DIR}/libc.a)
endif()
list(APPEND t_machine_code_defs T_C_LIBRARY_OBJECTS="${T_C_LIBRARY_OBJECTS}")
target_compile_definitions(machine_code_test_code PRIVATE ${t_machine_code_defs})
# The reader, the idioms, t_envflags and the controls read builds of their
# own; t's kernels copied into kernel_test and the unhardened control
# against them are read from the executable under test.
t_judge_each(machine_code_test ONCE Builds/Shipped.*/t_envflags Builds/IdiomsWithTsOptions.*
  Control/* Decoded/* MadeUp/* Control.*Rejected Control.BaselineRulesRejectKnownExtensions
  Imports.JudgedOnMadeUpTables Imports.LinkedInJudgedOnMadeUpTable Imports.AllowListJudgedOnMadeUpTables
  Coverage.* UnusedParameters.* SystemCalls.* Constructors.*)
add_dependencies(machine_code_test t t_envflags t_avx2 loop_kernels faulty_decision_runtime_record
  t_main_takes_arguments t_main_takes_the_environment
  kernel_test t_unhardened mutant_add16_reads_dst idioms_none ${T_IDIOMS_BUILT})
# Negative control: a reader without its mnemonic opinion and without the
# XOP and 3DNow! rules must fail exactly the samples only those catch.
add_executable(broken_reader $<TARGET_OBJECTS:machine_code_test_code> $<TARGET_OBJECTS:tdecode>
  ${T_LIB}/baseline_isa.cpp)
target_link_libraries(broken_reader PRIVATE tsupport GTest::gtest)
t_test_code(broken_reader)
target_compile_definitions(broken_reader PRIVATE BROKEN_READER)
t_control(control.machine_code.broken_reader
  "Decoded/BaselineReader.EachOpinionAlone/popcnt=the mnemonic check passes popcnt"
  "Decoded/BaselineReader.EachOpinionAlone/vpcmov=the encoding rules say [] of vpcmov"
  "Decoded/BaselineReader.EachOpinionAlone/pfadd=the encoding rules say [] of pfadd"
  -- $<TARGET_FILE:broken_reader> --exe $<TARGET_FILE:t>
  --gtest_filter=Decoded/*/popcnt:Decoded/*/vpcmov:Decoded/*/pfadd:Decoded/*/andnps:Decoded/*/vpxor)

# The project configured afresh, as a user does, under the flags a user's
# environment carries: its t must stay at the baseline outside the kernels
# (read whole), which is what t promises of any such flags; its bytes are
# not pinned, since such flags may rightly change code (-g, a frame
# pointer). The control: the environment's flags put after t's own options.
set(T_WITH_ENVIRONMENT_FLAGS ${T_RUNNERS}/with-environment-flags ${PROJECT_SOURCE_DIR})
set(t_env_filter "--gtest_filter=Builds/Shipped.NothingAboveBaselineOutsideKernels/t:Builds/Shipped.EveryExecutableByteDecoded/t")
set(t_env_args ${CMAKE_COMMAND} ${CMAKE_CXX_COMPILER} ${CMAKE_GENERATOR})
math(EXPR t_env_within "${T_TEST_TIMEOUT} - 20")
add_test(NAME machine_code.environment_flags
  COMMAND ${T_PYTHON} ${T_EXPECT_FAILURES} all-pass=2 --within ${t_env_within} --
    ${T_WITH_ENVIRONMENT_FLAGS} ${CMAKE_CURRENT_BINARY_DIR}/environment-flags/holds ${t_env_args}
    -- $<TARGET_FILE:machine_code_test> ${t_env_filter})
set_tests_properties(machine_code.environment_flags PROPERTIES TIMEOUT ${T_TEST_TIMEOUT})
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(t_env_first "<main>: vmovss %xmm0,")
else()
  set(t_env_first "<main>: vpxor  %xmm0,%xmm0,%xmm0 -- VEX encoding (AVX and later)")
endif()
t_control(control.machine_code.environment_flags_last
  "Builds/Shipped.NothingAboveBaselineOutsideKernels/t=${t_env_first}" --
  ${T_WITH_ENVIRONMENT_FLAGS} ${CMAKE_CURRENT_BINARY_DIR}/environment-flags/last ${t_env_args}
    --changed ${T_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/fixtures/cmake_flags.tsv environment_flags_last
    -- $<TARGET_FILE:machine_code_test> ${t_env_filter})
