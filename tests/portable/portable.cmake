# The portable t (cmake/sysroot.cmake), the one the packages ship: its own
# checks here; the layers that judge t judge it too, as an entry of
# T_EXES_UNDER_TEST. Where it is not built, each group is one visible skip
# naming the reason.
# Without the sysroot, whether or not this tree has it: ON stops naming what
# is missing, AUTO skips each group below with the reason. The control: ON
# made to fall back to the host-glibc t.
set(T_PORTABLE_CONFIGURE ${T_JUDGES}/portable-configure)
add_test(NAME portable.without_sysroot COMMAND ${T_PORTABLE_CONFIGURE} ${PROJECT_SOURCE_DIR}
  ${CMAKE_CURRENT_BINARY_DIR}/portable-configure/holds)
t_fails_for(control.portable.on_falls_back 1 "WRONG: T_PORTABLE=ON configured without the sysroot"
  ${T_PORTABLE_CONFIGURE} ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/portable-configure/broken
  --break)

# The mirror, read from made-up apt configurations of both formats; the
# control takes the security mirrors' exclusion out.
set(T_SYSROOT_MIRROR_CHECK ${T_JUDGES}/sysroot-mirror
  ${PROJECT_SOURCE_DIR}/cmake/fetch-sysroot ${CMAKE_CURRENT_LIST_DIR}/data/apt)
add_test(NAME portable.mirror COMMAND ${T_SYSROOT_MIRROR_CHECK})
t_fails_for(control.portable.mirror_security 1
  "WRONG: deb822: gave \\[http://security.mirror.test/debian-security\\]"
  ${T_SYSROOT_MIRROR_CHECK} --break)

set(T_PORTABLE_GROUPS portable_test portable.packaged)
if(NOT TARGET t_portable)
  t_groups_skipped("the portable t" "${T_PORTABLE_WHY}" ${T_PORTABLE_GROUPS})
  return()
endif()

t_gtest(portable_test ${CMAKE_CURRENT_LIST_DIR}/portable_test.cpp OWN_MAIN ARGS --exe $<TARGET_FILE:t_portable>)
target_compile_definitions(portable_test PRIVATE READELF="${T_READELF}" T_EXE="$<TARGET_FILE:t>"
  T_SYSROOT="${T_SYSROOT}" T_PORTABLE_WHY="it was removed after configuring")
add_dependencies(portable_test t t_portable)
# The host-glibc t: its start-up needs __libc_start_main@GLIBC_2.34, so the
# ceiling must name it and the old glibc must refuse to start it.
t_control(control.portable.host_glibc
  "Symbols.NoneAboveGlibc217=__libc_start_main@GLIBC_2.34 is above GLIBC_2.17"
  "OldGlibc.PrintsThisHostsLine=version `GLIBC_2.34' not found"
  -- $<TARGET_FILE:portable_test> --exe $<TARGET_FILE:t>)
# t without its hardening is not built as t is.
t_control(control.portable.unhardened
  "Elf/Hardening.SameAsT/ElfType=differs from t's"
  "Elf/Hardening.SameAsT/DynamicFlags=differs from t's"
  "Elf/Hardening.SameAsT/RelroSegment=differs from t's"
  "Elf/Hardening.SameAsT/StackFlags=differs from t's"
  "Elf/Hardening.SameAsT/ImportedSymbols=differs from t's"
  -- $<TARGET_FILE:portable_test> --exe $<TARGET_FILE:t_unhardened> --gtest_filter=Elf/*)
add_dependencies(portable_test t_unhardened)

# The t in the packages is this one, stripped, byte for byte. The control:
# the host-glibc t is not. The wait for the tree's packing turn is held to
# 60 s, below the tests' 120 s timeout with the packing itself.
set(T_PACKAGED_T ${T_JUDGES}/packaged-t --turn-within 60 ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND}
  ${CMAKE_STRIP} $<TARGET_FILE:portable_test>)
add_test(NAME portable.packaged COMMAND ${T_PACKAGED_T} $<TARGET_FILE:t_portable> ${T_DPKG_DEB})
t_fails_for(control.portable.packaged_host_glibc 1
  "WRONG: the tarball's t is not [^\n]*/t as stripped" ${T_PACKAGED_T} $<TARGET_FILE:t> ${T_DPKG_DEB})

# Under the old glibc on a processor with AVX-512, where t's line is
# 9.000000 (this host's own answer is judged under it by portable_test): a
# static launcher carries the old loader, libc.so.6 and the program into
# the Skylake-X guest. The control: the host-glibc t carried so must be
# refused there, as it is here.
foreach(program t_portable t)
  set(launcher ${program}_under_old_glibc)
  add_executable(${launcher} ${CMAKE_CURRENT_LIST_DIR}/fixtures/under_old_glibc.cpp)
  t_test_code(${launcher})
  target_link_options(${launcher} PRIVATE -static)
  set_property(TARGET ${launcher} PROPERTY POSITION_INDEPENDENT_CODE)
  target_compile_definitions(${launcher} PRIVATE T_OLD_LOADER="${T_SYSROOT}/lib64/ld-linux-x86-64.so.2"
    T_OLD_LIBC="${T_SYSROOT}/lib/x86_64-linux-gnu/libc.so.6" T_PROGRAM="$<TARGET_FILE:${program}>")
  add_dependencies(${launcher} ${program})
  add_dependencies(guest_test ${launcher})
endforeach()
# Rebuilt when a program it carries is: the files as the build writes them.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fixtures/under_old_glibc.cpp PROPERTIES OBJECT_DEPENDS
  "${CMAKE_BINARY_DIR}/portable/t;${CMAKE_BINARY_DIR}/t")
gtest_discover_tests(guest_test TEST_PREFIX "portable.guest_test.old_glibc." DISCOVERY_TIMEOUT 30
  TEST_FILTER "Emulated/Guest.Boot/SkylakeX"
  EXTRA_ARGS --exe $<TARGET_FILE:t_portable_under_old_glibc>
  PROPERTIES COST 500 TIMEOUT 420 RESOURCE_GROUPS cores:1 ${T_GUEST_ENVIRONMENT})
t_control(control.portable.guest_host_glibc
  "Emulated/Guest.Boot/SkylakeX=version `GLIBC_2.34' not found"
  -- $<TARGET_FILE:guest_test> --exe $<TARGET_FILE:t_under_old_glibc>
  --gtest_filter=Emulated/Guest.Boot/SkylakeX)
set_tests_properties(control.portable.guest_host_glibc PROPERTIES COST 500 TIMEOUT 420
  ${T_GUEST_ENVIRONMENT})
