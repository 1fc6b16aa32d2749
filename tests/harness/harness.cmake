# The harness started as daemons and scripts start programs, and the guest
# kernel's build script stopping where it fails and building where it may.

add_executable(stream_report fixtures/stream_report.cpp)
t_test_code(stream_report)
t_gtest(harness_test harness_test.cpp)
target_compile_definitions(harness_test PRIVATE T_STREAM_REPORT="$<TARGET_FILE:stream_report>")
add_dependencies(harness_test stream_report)

if(T_PYTHON)
  set(T_WITH_STREAMS_CLOSED ${T_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/with-streams-closed)
  # Started with stdin, or stdin and stdout, closed, the harness's own
  # files take those numbers: every child still gets what its case says,
  # and so does t in each of process_test's cases.
  t_control(harness.started_with_stdin_closed all-pass=5
    -- ${T_WITH_STREAMS_CLOSED} 0 -- $<TARGET_FILE:harness_test>)
  t_control(harness.started_with_stdin_stdout_closed all-pass=5
    -- ${T_WITH_STREAMS_CLOSED} 0 1 -- $<TARGET_FILE:harness_test>)
  t_control(harness.process_test_with_stdin_stdout_closed all-pass=12
    -- ${T_WITH_STREAMS_CLOSED} 0 1 -- $<TARGET_FILE:process_test> --exe $<TARGET_FILE:t>
    --gtest_filter=Inputs/*:Stdout/*:Stdout.*)

  # The controls: the harness with its descriptors left where they landed.
  set(T_HARNESS_FAULTS ${CMAKE_CURRENT_SOURCE_DIR}/data/harness-faults.tsv)
  set(faults ${CMAKE_CURRENT_BINARY_DIR}/harness-faults)
  file(MAKE_DIRECTORY ${faults}/guest)
  add_custom_command(OUTPUT ${faults}/run_process.cpp
    COMMAND ${T_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/make-mutant
      ${CMAKE_CURRENT_SOURCE_DIR}/run_process.cpp ${T_HARNESS_FAULTS} unlifted_fds
      ${faults}/run_process.cpp
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/run_process.cpp ${T_HARNESS_FAULTS}
      ${CMAKE_CURRENT_SOURCE_DIR}/make-mutant
    COMMENT "The harness with its descriptors left where they land" VERBATIM)
  add_library(tsupport_unlifted STATIC ${faults}/run_process.cpp cpu_features.cpp)
  target_include_directories(tsupport_unlifted PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  t_test_code(tsupport_unlifted)
  add_executable(harness_test_unlifted harness_test.cpp)
  target_link_libraries(harness_test_unlifted PRIVATE tsupport_unlifted GTest::gtest_main)
  t_test_code(harness_test_unlifted)
  target_compile_definitions(harness_test_unlifted PRIVATE
    T_STREAM_REPORT="$<TARGET_FILE:stream_report>")
  add_dependencies(harness_test_unlifted stream_report)
  set(prefix Child/Streams.ChildGetsWhatTheCaseSays)
  t_control(control.harness.unlifted_fds_stdin_closed
    "${prefix}/EmptyIn=0=closed 1=open" "${prefix}/BytesIn=0=closed 1=open"
    "${prefix}/ClosedOut=0=closed 1=closed"
    -- ${T_WITH_STREAMS_CLOSED} 0 -- $<TARGET_FILE:harness_test_unlifted>)
  t_control(control.harness.unlifted_fds_stdin_stdout_closed
    "${prefix}/EmptyIn=0=closed 1=closed" "${prefix}/BytesIn=0=closed 1=closed"
    "${prefix}/ClosedIn=0=closed 1=closed" "${prefix}/ClosedOut=0=closed 1=closed"
    -- ${T_WITH_STREAMS_CLOSED} 0 1 -- $<TARGET_FILE:harness_test_unlifted>)

  # build-kernel without its stop after a failed step, and one that takes
  # $TMPDIR or /tmp by name, whatever its mount allows (its helpers then
  # fail to run, as Linux's fixdep does).
  foreach(fault step_runs_on scratch_by_name)
    set(bk ${faults}/${fault}/guest/build-kernel)
    add_custom_command(OUTPUT ${bk}
      COMMAND ${T_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/make-mutant
        ${CMAKE_CURRENT_SOURCE_DIR}/guest/build-kernel ${T_HARNESS_FAULTS} ${fault} ${bk}
      COMMAND chmod +x ${bk}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/exec-scratch ${faults}/${fault}/
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/guest/build-kernel
        ${CMAKE_CURRENT_SOURCE_DIR}/exec-scratch ${T_HARNESS_FAULTS}
        ${CMAKE_CURRENT_SOURCE_DIR}/make-mutant
      COMMENT "build-kernel with fault ${fault}" VERBATIM)
    list(APPEND T_BUILD_KERNEL_FAULTS ${bk})
  endforeach()
  add_custom_target(build_kernel_faults ALL DEPENDS ${T_BUILD_KERNEL_FAULTS})
  t_fails_for(control.guest.build_kernel_runs_on 1 "FAIL: tinyconfig: ran on after the failed step"
    ${CMAKE_CURRENT_SOURCE_DIR}/build-kernel-steps steps
      ${faults}/step_runs_on/guest/build-kernel ${CMAKE_CURRENT_SOURCE_DIR}/exec-scratch
      ${CMAKE_CURRENT_BINARY_DIR})
  # Where no noexec /tmp can be made the check is skipped, and so is this.
  t_fails_for(control.guest.build_kernel_scratch_by_name 1
    "FAIL: noexec /tmp: build-kernel: building in /tmp/tmpdir/"
    ${CMAKE_CURRENT_SOURCE_DIR}/build-kernel-steps noexec
      ${faults}/scratch_by_name/guest/build-kernel ${CMAKE_CURRENT_SOURCE_DIR}/exec-scratch
      ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(control.guest.build_kernel_scratch_by_name PROPERTIES
    SKIP_REGULAR_EXPRESSION "SKIP \\(not root")
endif()

foreach(mode steps noexec)
  add_test(NAME guest.build_kernel_${mode}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/build-kernel-steps ${mode}
      ${CMAKE_CURRENT_SOURCE_DIR}/guest/build-kernel ${CMAKE_CURRENT_SOURCE_DIR}/exec-scratch
      ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(guest.build_kernel_${mode} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endforeach()

# What runs programs from a scratch directory, with /tmp noexec and empty:
# each must pass and leave /tmp empty (lintian's databases included). The
# control: a program that leaves two files there.
set(T_IN_NOEXEC_TMP ${CMAKE_CURRENT_SOURCE_DIR}/in-noexec-tmp)
add_test(NAME noexec_tmp.packages
  COMMAND ${T_IN_NOEXEC_TMP} $<TARGET_FILE:package_test> --gtest_filter=Install.*:Packages.*:Deb.*)
add_test(NAME noexec_tmp.read_only_tree
  COMMAND ${T_IN_NOEXEC_TMP} ${CMAKE_CURRENT_SOURCE_DIR}/read-only-build ${PROJECT_SOURCE_DIR})
t_fails_for(control.noexec_tmp.leftovers 1 "left in /tmp: mldbm-elf-x t-install-x"
  ${T_IN_NOEXEC_TMP} sh -c "touch /tmp/mldbm-elf-x /tmp/t-install-x")
set_tests_properties(noexec_tmp.packages noexec_tmp.read_only_tree PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 300)
set_tests_properties(control.noexec_tmp.leftovers PROPERTIES
  SKIP_REGULAR_EXPRESSION "^SKIP: not root")
