# The emulated-processor boots: a small kernel built once from Debian's
# kernel source, a static /init, and the tests that boot them.

# Static, so the initramfs needs no loader for it.
add_executable(guest_init ${CMAKE_CURRENT_LIST_DIR}/init.cpp ${T_LIB}/cpu_features.cpp)
target_include_directories(guest_init PRIVATE ${T_LIB})
t_test_code(guest_init)
target_link_options(guest_init PRIVATE -static)
# Neither -pie nor -no-pie: both are meaningless beside -static, and clang
# warns about whichever it is given.
set_property(TARGET guest_init PROPERTY POSITION_INDEPENDENT_CODE)

find_file(T_LINUX_SOURCE NAMES linux-source-6.1.tar.xz PATHS /usr/src NO_DEFAULT_PATH)
set(T_GUEST_KERNEL_WHY "")
if(NOT T_LINUX_SOURCE)
  set(T_GUEST_KERNEL_WHY "the kernel source is not installed (Debian package linux-source-6.1)")
else()
  foreach(tool make gcc flex bison bc lz4 perl)
    find_program(T_KBUILD_${tool} ${tool})
    if(NOT T_KBUILD_${tool})
      set(T_GUEST_KERNEL_WHY "${tool} is not installed, which building the guest kernel needs")
    endif()
  endforeach()
  find_path(T_LIBELF_H gelf.h)
  if(NOT T_LIBELF_H)
    set(T_GUEST_KERNEL_WHY "libelf-dev is not installed, which building the guest kernel needs")
  endif()
endif()
set(T_GUEST_KERNEL ${T_GUEST_KERNEL_DIR}/bzImage)
if(T_GUEST_KERNEL_WHY STREQUAL "")
  add_custom_target(guest_kernel ALL
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/build-kernel ${T_LINUX_SOURCE} ${T_GUEST_KERNEL_DIR}
    COMMENT "Guest kernel (built once, about 6 CPU-minutes)" USES_TERMINAL VERBATIM)
else()
  message(STATUS "Guest kernel not built: ${T_GUEST_KERNEL_WHY}")
endif()
if(T_GUEST_KERNEL_WHY STREQUAL "")
  # Only reached when the image was removed after the build.
  set(T_GUEST_KERNEL_WHY "it has not been built (target guest_kernel)")
endif()

add_executable(guest_test ${CMAKE_CURRENT_LIST_DIR}/guest_test.cpp)
target_link_libraries(guest_test PRIVATE tsupport GTest::gtest)
t_test_program(guest_test)
# Each boot is seconds of emulation: started early, beside the quick tests.
# Slow boots under a loaded machine are still boots, not failures; a boot
# that hangs is ended by the boot script first, then by CTest. The boot's
# deadline reaches each test through its ENVIRONMENT, where
# check-test-properties holds it below the test's timeout.
set(T_GUEST_TIMEOUT 300)
set(T_GUEST_ENVIRONMENT ENVIRONMENT T_GUEST_TIMEOUT=${T_GUEST_TIMEOUT})
gtest_discover_tests(guest_test TEST_PREFIX "guest_test." DISCOVERY_TIMEOUT 30
  PROPERTIES COST 500 TIMEOUT 420 RESOURCE_GROUPS cores:1 ${T_GUEST_ENVIRONMENT})
target_compile_definitions(guest_test PRIVATE
  T_BOCHS="${T_BOCHS}" T_XORRISO="${T_XORRISO}"
  T_GUEST_BOOT="${CMAKE_CURRENT_LIST_DIR}/boot" T_GUEST_KERNEL="${T_GUEST_KERNEL}"
  T_GUEST_KERNEL_WHY="${T_GUEST_KERNEL_WHY}" T_GUEST_INIT="$<TARGET_FILE:guest_init>"
  T_GUEST_WORK="${CMAKE_CURRENT_BINARY_DIR}/guest" T_GUEST_TIMEOUT="${T_GUEST_TIMEOUT}"
  T_EXE="$<TARGET_FILE:t>" T_KERNEL_TEST_EXE="$<TARGET_FILE:kernel_test>"
  T_KERNEL_TEST_BROKEN_EXE="$<TARGET_FILE:broken_kernels>"
  T_UNGUARDED_EXE="$<TARGET_FILE:faulty_decision_always_yes>"
  T_PYTHON="${T_PYTHON}" T_EXPECT_FAILURES="${T_EXPECT_FAILURES}"
  T_ALL_SKIPPED_REPORT="${PROJECT_SOURCE_DIR}/tests/suite/data/gtest/all-skipped.json")
add_dependencies(guest_test t guest_init kernel_test broken_kernels faulty_decision_always_yes)
# On each other executable under test, the boots only on one processor with
# AVX-512 and one without, where t's line differs: each boot is seconds of
# emulation.
t_judge_each(guest_test TIMEOUT 420
  ONLY Emulated/Guest.Boot/SkylakeX Emulated/Guest.Boot/HaswellAvx2
  PROPERTIES COST 500 ${T_GUEST_ENVIRONMENT})
if(TARGET guest_kernel)
  add_dependencies(guest_test guest_kernel)
endif()
# Negative control: a t that says no on an AVX-512 guest must be judged
# wrong there for its line. The boot emulates the same processor on any
# host, so this one control covers hosts with AVX-512F and without.
set(T_GUEST_CONTROL_WHY "")
if(NOT T_PYTHON)
  set(T_GUEST_CONTROL_WHY "python3 is not installed: the control's report cannot be judged")
elseif(NOT T_BOCHS OR NOT T_XORRISO OR NOT EXISTS /usr/lib/ISOLINUX/isolinux.bin)
  set(T_GUEST_CONTROL_WHY "bochs, xorriso or isolinux is not installed: no guest is booted")
elseif(NOT TARGET guest_kernel AND NOT EXISTS ${T_GUEST_KERNEL})
  set(T_GUEST_CONTROL_WHY "${T_GUEST_KERNEL_WHY}")
endif()
if(T_GUEST_CONTROL_WHY STREQUAL "")
  add_test(NAME control.guest.says_no_on_avx512
    COMMAND ${T_PYTHON} ${T_EXPECT_FAILURES} --within 380
      "Emulated/Guest.Boot/SkylakeX=t on SkylakeX, whose reading gives usable AVX-512F: stdout [1.000000"
      -- $<TARGET_FILE:guest_test> --exe $<TARGET_FILE:faulty_decision_always_no>
      --gtest_filter=Emulated/Guest.Boot/SkylakeX)
  set_tests_properties(control.guest.says_no_on_avx512 PROPERTIES
    TIMEOUT 420 COST 500 RESOURCE_GROUPS cores:1 ${T_GUEST_ENVIRONMENT})
  add_dependencies(guest_test faulty_decision_always_no)
else()
  t_groups_skipped("a t that says no on an AVX-512 guest" "${T_GUEST_CONTROL_WHY}"
    control.guest.says_no_on_avx512)
endif()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/guest)

# The guest kernel's build script stopping where it fails and building where
# it may.
if(T_PYTHON)
  set(T_BUILD_KERNEL_FAULTS_TABLE ${CMAKE_CURRENT_LIST_DIR}/build-kernel-faults.tsv)
  set(faults ${CMAKE_CURRENT_BINARY_DIR}/harness-faults)
  # build-kernel without its stop after a failed step, and one that takes
  # $TMPDIR or /tmp by name, whatever its mount allows (its helpers then
  # fail to run, as Linux's fixdep does); one that never reads its cache,
  # one whose cache keeps one image for every source, one that never checks
  # an image against its SHA-256, and one that never checks a copy so; one
  # whose cache grows without bound, one that keeps the entries added last
  # (a copy from one not counted as its use), one that removes an entry
  # another tree holds.
  foreach(fault step_runs_on scratch_by_name cache_never_read cache_not_keyed sum_unchecked
      copy_unchecked cache_unbounded cache_by_addition prune_in_use)
    set(bk ${faults}/${fault}/guest/build-kernel)
    add_custom_command(OUTPUT ${bk}
      COMMAND ${T_PYTHON} ${T_MAKE_MUTANT}
        ${CMAKE_CURRENT_LIST_DIR}/build-kernel ${T_BUILD_KERNEL_FAULTS_TABLE} ${fault} ${bk}
      COMMAND chmod +x ${bk}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${faults}/${fault}/harness/runners
      COMMAND ${CMAKE_COMMAND} -E copy ${T_RUNNERS}/exec-scratch ${faults}/${fault}/harness/runners/
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/build-kernel
        ${T_RUNNERS}/exec-scratch ${T_BUILD_KERNEL_FAULTS_TABLE}
        ${T_MAKE_MUTANT}
      COMMENT "build-kernel with fault ${fault}" VERBATIM)
    list(APPEND T_BUILD_KERNEL_FAULTS ${bk})
  endforeach()
  add_custom_target(build_kernel_faults ALL DEPENDS ${T_BUILD_KERNEL_FAULTS})
  # A row that no longer applies builds build-kernel unchanged, and its
  # control could still pass on whatever else goes wrong: each row must
  # apply to the script as it is.
  add_test(NAME guest.build_kernel_rows_apply COMMAND ${T_PYTHON} ${T_MAKE_MUTANT} --rows
    ${CMAKE_CURRENT_LIST_DIR}/build-kernel ${T_BUILD_KERNEL_FAULTS_TABLE})
  set_tests_properties(guest.build_kernel_rows_apply PROPERTIES TIMEOUT 30)
  # Each fault of build-kernel and what its steps' judge must say of it. The
  # two unchecked ones: a cache entry with 4 KiB changed, on the stand-in's
  # image (a boot of it would only time out): unchecked, the entry is not
  # named (its copy's check still refuses it), and a build tree's changed
  # image is used. The last three, on a scratch cache filled from six
  # stand-in sources: a fourth entry kept, the one copied from last but one
  # removed, the one held by another tree's lock removed.
  foreach(case
      "runs_on|step_runs_on|FAIL: tinyconfig: ran on after the failed step"
      "cache_never_read|cache_never_read|FAIL: from the cache: built again"
      "cache_not_keyed|cache_not_keyed|FAIL: another source: the image of another source was copied"
      "sum_unchecked|sum_unchecked|FAIL: corrupted cache: not said in one line .*FAIL: corrupted build tree: no whole image"
      "copy_unchecked|copy_unchecked|FAIL: damaged copy from the cache: used unseen"
      "cache_unbounded|cache_unbounded|FAIL: cache kept to three: 4 entries kept"
      "cache_by_addition|cache_by_addition|FAIL: cache by use: the entry copied from last but one was removed"
      "prune_in_use|prune_in_use|FAIL: entry in use: removed while another tree held it")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 fault)
    list(GET case 2 says)
    t_fails_for(control.guest.build_kernel_${name} 1 "${says}"
      ${T_JUDGES}/build-kernel-steps steps
        ${faults}/${fault}/guest/build-kernel ${T_RUNNERS}/exec-scratch
        ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
  # Where no noexec /tmp can be made the check is skipped, and so is this.
  t_fails_for(control.guest.build_kernel_scratch_by_name 1
    "FAIL: noexec /tmp: build-kernel: building in /tmp/tmpdir/"
    ${T_JUDGES}/build-kernel-steps noexec
      ${faults}/scratch_by_name/guest/build-kernel ${T_RUNNERS}/exec-scratch
      ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(control.guest.build_kernel_scratch_by_name PROPERTIES
    SKIP_REGULAR_EXPRESSION "SKIP \\(not root")
endif()

foreach(mode steps noexec)
  add_test(NAME guest.build_kernel_${mode}
    COMMAND ${T_JUDGES}/build-kernel-steps ${mode}
      ${CMAKE_CURRENT_LIST_DIR}/build-kernel ${T_RUNNERS}/exec-scratch
      ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(guest.build_kernel_${mode} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endforeach()
