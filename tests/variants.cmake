# Programs under test: t built otherwise than shipped, and fixtures that
# stand in for a faulty t. docs/verification.md says which test uses which.

# Variants of the program, built as t is unless said otherwise.
function(t_variant name)
  add_executable(${name} ${ARGN})
  t_program_flags(${name})
endfunction()
t_variant(t_nopie ${PROJECT_SOURCE_DIR}/t.cpp)
set_target_properties(t_nopie PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_link_options(t_nopie PRIVATE -no-pie)
t_variant(t_envflags ${PROJECT_SOURCE_DIR}/t.cpp)
target_compile_options(t_envflags BEFORE PRIVATE -march=native -mavx2 -mpopcnt)
t_variant(t_avx2 ${PROJECT_SOURCE_DIR}/t.cpp)
target_compile_options(t_avx2 PRIVATE -mavx2)
t_variant(loop_kernels fixtures/loop_kernels.cpp)
foreach(fault always_yes cpuid_only ignores_max_leaf requires_vendor runtime_record spins)
  t_variant(faulty_decision_${fault} fixtures/faulty_decision.cpp)
  target_compile_definitions(faulty_decision_${fault} PRIVATE T_FAULT_${fault})
endforeach()
# The runtime's record and its initialiser inside the executable, where the
# machine-code check can see them.
target_link_options(faulty_decision_runtime_record PRIVATE -static-libgcc)
# Unoptimised, add16 sets up a frame before its first AVX-512 instruction.
t_variant(t_unoptimised ${PROJECT_SOURCE_DIR}/t.cpp)
target_compile_options(t_unoptimised PRIVATE -O0 -U_FORTIFY_SOURCE)
add_executable(adjacent_sites fixtures/adjacent_sites.cpp)
add_executable(t_unhardened ${PROJECT_SOURCE_DIR}/t.cpp)
set_target_properties(t_unhardened PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(t_unhardened PRIVATE ${T_WARNING_FLAGS} ${T_BASELINE_FLAGS}
  -fno-stack-protector -fcf-protection=none -U_FORTIFY_SOURCE)
target_link_options(t_unhardened PRIVATE ${T_LAYOUT_LINK_FLAGS}
  -no-pie -Wl,-z,norelro -Wl,-z,lazy -Wl,-z,execstack)
add_executable(unchecked_write fixtures/unchecked_write.cpp)
target_compile_options(unchecked_write PRIVATE ${T_WARNING_FLAGS})
# Faults every processor raises, for the tracer's own tests.
foreach(fault ud2_at_entry ud2_after_entry xgetbv_ecx1)
  t_variant(tracer_faults_${fault} fixtures/tracer_faults.cpp)
  target_compile_definitions(tracer_faults_${fault} PRIVATE T_FAULT_${fault})
endforeach()
