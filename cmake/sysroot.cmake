# The portable t: t.cpp built with t's own options against an old C library
# (cmake/sysroot.pins, fetched by cmake/fetch-sysroot), so that it needs no
# versioned glibc symbol above GLIBC_2.17 and starts under every glibc in
# service. Target t_portable, written as portable/t: the file the packages
# install. T_PORTABLE says whether it is built:
#   OFF   only t, against the host's C library, offline;
#   AUTO  t_portable where the sysroot can be had; where not, the tests of
#         it skip, naming the reason (T_PORTABLE_WHY);
#   ON    t_portable, or configuring fails naming what is missing.
set(T_PORTABLE OFF CACHE STRING "Build the portable t against the old-glibc sysroot: OFF, AUTO or ON")
set_property(CACHE T_PORTABLE PROPERTY STRINGS OFF AUTO ON)
# Shared by every build tree that points here (the presets do): the
# packages and their sums are the same for every compiler.
set(T_SYSROOT_DIR "${CMAKE_BINARY_DIR}/sysroot" CACHE PATH
    "Where the old-glibc sysroot is fetched and kept")
set(T_SYSROOT "${T_SYSROOT_DIR}/root")
set(T_SYSROOT_PINS ${CMAKE_CURRENT_LIST_DIR}/sysroot.pins)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${T_SYSROOT_PINS})

set(T_PORTABLE_WHY "")
if(NOT T_PORTABLE MATCHES "^(OFF|AUTO|ON)$")
  message(FATAL_ERROR "T_PORTABLE is \"${T_PORTABLE}\"; it must be OFF, AUTO or ON")
elseif(T_PORTABLE STREQUAL "OFF")
  set(T_PORTABLE_WHY "T_PORTABLE is OFF in this build tree: only the host-glibc t is built")
else()
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/fetch-sysroot ${T_SYSROOT_DIR} ${T_SYSROOT_PINS}
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    string(STRIP "${err}" err)
    string(REGEX REPLACE ".*\n" "" err "${err}")
    string(REGEX REPLACE "^fetch-sysroot: (.*[^.])\\.*$" "\\1" err "${err}")
    if(err STREQUAL "")
      set(err "cmake/fetch-sysroot ended with ${rc}")
    endif()
    set(T_PORTABLE_WHY "the old-glibc sysroot cannot be had: ${err}")
  elseif(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    set(T_PORTABLE_WHY "the portable t is built by g++ or clang++, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(NOT T_PORTABLE_WHY STREQUAL "" AND T_PORTABLE STREQUAL "ON")
    message(FATAL_ERROR "T_PORTABLE is ON, but ${T_PORTABLE_WHY}. No t is built against "
                        "the host's C library in its place.")
  endif()
endif()

if(T_PORTABLE_WHY STREQUAL "")
  message(STATUS "Portable t built against ${T_SYSROOT}")
  add_executable(t_portable t.cpp)
  t_program_flags(t_portable)
  set_target_properties(t_portable PROPERTIES OUTPUT_NAME t
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/portable)
  # The old C library's headers, start files and libraries; the compiler's
  # own headers and libraries stay the compiler's. clang++ looks for a GCC
  # installation inside the sysroot unless told where, and its libgcc_s
  # link script names the host's library, which the sysroot cannot give:
  # nothing of libgcc is used, so it is linked statically, that is not at all.
  set(sysroot_flags --sysroot=${T_SYSROOT})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND sysroot_flags --gcc-toolchain=/usr)
  endif()
  target_compile_options(t_portable PRIVATE ${sysroot_flags})
  target_link_options(t_portable PRIVATE ${sysroot_flags} -B${T_SYSROOT}/usr/lib/x86_64-linux-gnu
    $<$<CXX_COMPILER_ID:Clang>:-static-libgcc>)
  set(T_SHIPPED_TARGET t_portable)
else()
  message(STATUS "Portable t not built: ${T_PORTABLE_WHY}")
  set(T_SHIPPED_TARGET t)
endif()
