# The static t (cmake/static.cmake): its own checks here; the layers that
# judge t judge it too, as an entry of T_EXES_UNDER_TEST. Where it is not
# built, each group is one visible skip naming the reason.
# Without musl, whether or not this tree has it: ON stops naming musl-dev,
# AUTO skips each group with the reason. The control: ON made to go on.
set(T_STATIC_CONFIGURE ${T_JUDGES}/static-configure)
add_test(NAME static.without_musl COMMAND ${T_STATIC_CONFIGURE} ${PROJECT_SOURCE_DIR}
  ${CMAKE_CURRENT_BINARY_DIR}/static-configure/holds)
t_fails_for(control.static.on_goes_on 1 "WRONG: T_STATIC=ON configured without musl"
  ${T_STATIC_CONFIGURE} ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/static-configure/broken
  --break)

set(T_STATIC_GROUPS static_test static.tarball)
if(NOT TARGET t_static)
  t_groups_skipped("the static t" "${T_STATIC_WHY}" ${T_STATIC_GROUPS})
  return()
endif()

# A system without glibc: Debian's musl and busybox-static, pinned and
# fetched once like the old-glibc sysroot, into T_MUSL_ROOT_DIR, which the
# presets' build trees share. Without it those tests skip, naming why.
set(T_MUSL_PINS ${PROJECT_SOURCE_DIR}/cmake/musl-root.pins)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${T_MUSL_PINS})
set(T_MUSL_WHY "it was removed after configuring")
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/fetch-sysroot ${T_MUSL_ROOT_DIR} ${T_MUSL_PINS}
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  string(STRIP "${err}" err)
  string(REGEX REPLACE ".*\n" "" err "${err}")
  set(T_MUSL_WHY "it cannot be had: ${err}")
  message(STATUS "Musl root not fetched: ${err}")
endif()
find_program(T_CHROOT chroot PATHS /usr/sbin /sbin REQUIRED)

t_gtest(static_test ${CMAKE_CURRENT_LIST_DIR}/static_test.cpp OWN_MAIN ARGS --exe $<TARGET_FILE:t_static>)
target_compile_definitions(static_test PRIVATE READELF="${T_READELF}" OBJDUMP="${T_OBJDUMP}"
  T_CHROOT="${T_CHROOT}" T_GLIBC_EXE="$<TARGET_FILE:${T_SHIPPED_TARGET}>"
  T_MUSL_ROOT="${T_MUSL_ROOT_DIR}/root" T_MUSL_WHY="${T_MUSL_WHY}"
  T_SCRATCH="${CMAKE_CURRENT_BINARY_DIR}/static-roots" T_COMPILER_ID="${CMAKE_CXX_COMPILER_ID}")
add_dependencies(static_test t_static ${T_SHIPPED_TARGET})
# The roots need chroot, so root, and the musl root needs its packages: as
# another user, or without them, those tests skip saying why, and so do
# the controls over them rather than fail for the skip.
# t_root_control(NAME NEEDS_MUSL EXPECTATION... -- PROGRAM ARG...)
function(t_root_control name needs_musl)
  math(EXPR within "${T_TEST_TIMEOUT} - 20")
  set(musl "")
  if(needs_musl)
    set(musl "${T_MUSL_ROOT_DIR}/root/lib/ld-musl-x86_64.so.1")
  endif()
  add_test(NAME ${name} COMMAND sh -c [=[u=$(id -u)
    if [ "$u" != 0 ]
    then echo "chroot needs root; this run is uid $u: control not judged"
         exit 77
    fi
    if [ -n "$1" ] && [ ! -e "$1" ]
    then echo "no musl root ($1 is missing): control not judged"
         exit 77
    fi
    shift
    exec "$@"]=] sh "${musl}" ${T_PYTHON} ${T_EXPECT_FAILURES} --within ${within} ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TEST_TIMEOUT} SKIP_RETURN_CODE 77)
endfunction()

# The host-glibc t needs its loader and libc.so.6: alone in a root, in a
# musl root and by its facts it is no static t.
t_control(control.static.host_glibc
  "Elf/Static.Holds/NoLoader=Which is: \"INTERP \""
  "Elf/Static.Holds/NoLibrary=Which is: \"libc.so.6 \""
  "Elf/Static.Holds/NoGlibcSymbol=GLIBC_"
  -- $<TARGET_FILE:static_test> --exe $<TARGET_FILE:t>
  --gtest_filter=Elf/*NoLoader:Elf/*NoLibrary:Elf/*NoGlibcSymbol)
t_root_control(control.static.host_glibc_alone OFF
  "Root.HoldingOnlyTheFile=exit status 127, expected 0"
  -- $<TARGET_FILE:static_test> --exe $<TARGET_FILE:t> --gtest_filter=Root.*)
t_root_control(control.static.host_glibc_musl_root ON
  "MuslRoot.PrintsThisHostsLine=/bin/sh: /t: not found"
  -- $<TARGET_FILE:static_test> --exe $<TARGET_FILE:t> --gtest_filter=MuslRoot.PrintsThisHostsLine)
# t without its hardening.
t_control(control.static.unhardened
  "Elf/Static.Holds/ElfType=Which is: \"EXEC \""
  "Elf/Static.Holds/BindNow=Which is: \"\""
  "Elf/Static.Holds/RelroSegment=Which is: \"\""
  "Elf/Static.Holds/StackNotExecutable=Which is: \"RWE \""
  "Elf/Static.Holds/StackProtector=Which is: \"\""
  -- $<TARGET_FILE:static_test> --exe $<TARGET_FILE:t_unhardened>
  --gtest_filter=Elf/*ElfType:Elf/*BindNow:Elf/*Relro*:Elf/*Stack*)
add_dependencies(static_test t t_unhardened)
# What the README says a musl system shows of the glibc t must not hold of
# a t that needs no glibc: given the static t as the glibc one, the shell
# runs it.
t_root_control(control.static.glibc_t_is_static ON
  "MuslRoot.GlibcTNotFoundByTheShell=exit status 0, expected 127"
  -- $<TARGET_FILE:static_test> --exe $<TARGET_FILE:t_static> --glibc-exe $<TARGET_FILE:t_static>
  --gtest_filter=MuslRoot.GlibcTNotFoundByTheShell)

# The machine-code layer reads the C library linked in, not only t's own
# code: a static t whose memcpy was built for AVX2 must be caught there.
t_static_program(static_avx2_memcpy ${PROJECT_SOURCE_DIR}/t.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fixtures/avx2_memcpy.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fixtures/avx2_memcpy.cpp PROPERTIES
  COMPILE_OPTIONS "-mavx2;-fno-builtin;$<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>")
t_control(control.static.libc_above_baseline
  "Builds/Shipped.NothingAboveBaselineOutsideKernels/t=<memcpy>: v"
  -- $<TARGET_FILE:machine_code_test> --exe $<TARGET_FILE:static_avx2_memcpy>
  --gtest_filter=Builds/Shipped.NothingAboveBaselineOutsideKernels/t)
add_dependencies(machine_code_test static_avx2_memcpy)

# The static tarball's t is this one, stripped, byte for byte. The control:
# the host-glibc t is not. The wait for the tree's packing turn is held to
# 60 s, below the tests' 120 s timeout with the packing itself.
set(T_STATIC_TARBALL ${T_JUDGES}/static-tarball --turn-within 60 ${CMAKE_BINARY_DIR}
  ${CMAKE_CPACK_COMMAND} ${CMAKE_STRIP} $<TARGET_FILE:static_test>)
add_test(NAME static.tarball COMMAND ${T_STATIC_TARBALL} $<TARGET_FILE:t_static>)
t_fails_for(control.static.tarball_host_glibc 1
  "WRONG: the static tarball's t is not [^\n]*/t as stripped" ${T_STATIC_TARBALL} $<TARGET_FILE:t>)
