# The kernels: t's two functions called on operands placed to catch a write
# out of bounds, a wrong lane or a wrong width.

# t's kernels built with t's own options: the tests call the code t ships.
add_library(t_kernels OBJECT ${CMAKE_CURRENT_LIST_DIR}/t_kernels.cpp)
t_program_flags(t_kernels)
# Its random patterns run 2^19 lanes a kernel, in the emulated processors
# too (clang's -O0 took the Skylake-X boot from 11 s to 19 s).
t_test_objects(kernel_test RUNS_LONG ${CMAKE_CURRENT_LIST_DIR}/kernel_test.cpp)
t_gtest(kernel_test $<TARGET_OBJECTS:kernel_test_code> $<TARGET_OBJECTS:t_kernels>)
# t_broken_kernels(NAME DEFINE...): the same tests' objects against the
# scalar stand-ins, with the faults DEFINE switches on.
function(t_broken_kernels name)
  add_executable(${name} $<TARGET_OBJECTS:kernel_test_code>
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/broken_kernels.cpp)
  target_link_libraries(${name} PRIVATE tsupport GTest::gtest_main)
  t_test_code(${name})
  target_compile_definitions(${name} PRIVATE ${ARGN})
endfunction()
# Negative controls: the same tests against scalar stand-ins with the two
# faults they exist to catch must fail, and for that reason.
t_broken_kernels(broken_kernels)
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
t_broken_kernels(broken_kernels_src T_FAULT_WRITES_SRC)
t_control(control.kernels.write_src
  "Offsets/KernelPlacement.UnalignedAndWithinBounds/Aligned=src lane 0 was written"
  "Offsets/KernelPlacement.UnalignedAndWithinBounds/FourPast64=src lane 0 was written"
  "Offsets/KernelPlacement.UnalignedAndWithinBounds/OddOffsets=src lane 0 was written"
  "Offsets/KernelPlacement.UnalignedAndWithinBounds/StraddlePage=src lane 0 was written"
  -- $<TARGET_FILE:broken_kernels_src> --gtest_filter=-*RandomBitPatterns*)

# A stand-in wrong only in the square's last lane: the random patterns must
# see it, in every lane they compare.
t_broken_kernels(broken_kernels_last_lane T_FAULT_LAST_LANE)
t_control(control.kernels.last_lane_of_square
  "Kernels.RandomBitPatternsMatchScalarBinary32=local_add lane 15 of 0x"
  -- $<TARGET_FILE:broken_kernels_last_lane> --gtest_filter=*RandomBitPatterns*)
