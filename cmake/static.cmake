# The static t: t.cpp built with t's own options against musl (Debian's
# musl-dev) into one static PIE, which needs no loader and no library and so
# starts on systems without glibc and in a root that holds nothing else.
# Target t_static, written as t_static; the static tarball installs it as
# bin/t. T_STATIC says whether it is built:
#   OFF   not built;
#   AUTO  built where musl-dev is installed; where not, the tests of it skip,
#         naming the reason (T_STATIC_WHY);
#   ON    built, or configuring fails naming what is missing.
set(T_STATIC OFF CACHE STRING "Build the static t against musl: OFF, AUTO or ON")
set_property(CACHE T_STATIC PROPERTY STRINGS OFF AUTO ON)
set(T_MUSL_DIR /usr/lib/x86_64-linux-musl CACHE PATH "musl's start files and libc.a")
set(T_MUSL_INCLUDE /usr/include/x86_64-linux-musl CACHE PATH "musl's headers")
# The tests run it in a root of Debian's musl and busybox-static, fetched
# into this directory (tests/static/static.cmake).
set(T_MUSL_ROOT_DIR "${CMAKE_BINARY_DIR}/musl-root" CACHE PATH
    "Where the musl root for the static t's tests is fetched and kept")

set(T_STATIC_WHY "")
# The Debian package whose absence alone keeps the static t from being
# built, for the release's list of what to install.
set(T_STATIC_MISSING_PACKAGE "")
if(NOT T_STATIC MATCHES "^(OFF|AUTO|ON)$")
  message(FATAL_ERROR "T_STATIC is \"${T_STATIC}\"; it must be OFF, AUTO or ON")
elseif(T_STATIC STREQUAL "OFF")
  set(T_STATIC_WHY "T_STATIC is OFF in this build tree: no static t is built")
elseif(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  set(T_STATIC_WHY "the static t is built by g++ or clang++, not ${CMAKE_CXX_COMPILER_ID}")
else()
  foreach(f ${T_MUSL_DIR}/rcrt1.o ${T_MUSL_DIR}/crti.o ${T_MUSL_DIR}/crtn.o ${T_MUSL_DIR}/libc.a
            ${T_MUSL_INCLUDE}/stdio.h)
    if(NOT EXISTS ${f} AND T_STATIC_WHY STREQUAL "")
      set(T_STATIC_WHY "musl is not installed: ${f} is missing (Debian package musl-dev)")
      set(T_STATIC_MISSING_PACKAGE musl-dev)
    endif()
  endforeach()
  # The compiler's own headers (cpuid.h, immintrin.h) and its run-time
  # pieces; only the C library is musl's.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
      OUTPUT_VARIABLE resource OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(T_STATIC_CC_INCLUDE ${resource}/include)
  else()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
      OUTPUT_VARIABLE T_STATIC_CC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  foreach(piece crtbeginS.o crtendS.o)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${piece}
      OUTPUT_VARIABLE T_STATIC_${piece} OUTPUT_STRIP_TRAILING_WHITESPACE)
  endforeach()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
    OUTPUT_VARIABLE T_STATIC_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(f ${T_STATIC_CC_INCLUDE}/cpuid.h ${T_STATIC_crtbeginS.o} ${T_STATIC_crtendS.o}
            ${T_STATIC_LIBGCC})
    if(NOT IS_ABSOLUTE "${f}" OR NOT EXISTS "${f}")
      if(T_STATIC_WHY STREQUAL "")
        set(T_STATIC_WHY "${CMAKE_CXX_COMPILER} does not name its ${f}, which the static t needs")
      endif()
    endif()
  endforeach()
endif()
if(NOT T_STATIC_WHY STREQUAL "" AND T_STATIC STREQUAL "ON")
  message(FATAL_ERROR "T_STATIC is ON, but ${T_STATIC_WHY}.")
endif()

if(T_STATIC_WHY STREQUAL "")
  message(STATUS "Static t built against musl in ${T_MUSL_DIR}")
  # t_static_program(TARGET SOURCE...): built as the static t is; the
  # tests build a faulty one the same way.
  function(t_static_program target)
    add_executable(${target} ${ARGN})
    t_program_flags(${target})
    # Only musl's headers and the compiler's own, so t.cpp takes its C
    # library's headers by their C names (<stdio.h>), as musl ships them:
    # the C++ library's <cstdio> expects glibc. musl has no
    # _FORTIFY_SOURCE: the define would promise checks that are not there.
    # (SHELL: keeps CMake from folding repeated options into the first; a
    # directory is joined to its -isystem instead, since SHELL: would split
    # a path with a space or an apostrophe.)
    target_compile_options(${target} PRIVATE "SHELL:-U _FORTIFY_SOURCE" -nostdinc
      "-isystem${T_MUSL_INCLUDE}" "-isystem${T_STATIC_CC_INCLUDE}")
    # One static PIE that relocates itself (rcrt1.o): no PT_INTERP, no
    # library. CMake's own -pie would come after -static-pie and ask for a
    # loader again, so the property is unset and -fPIE given here.
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
    target_compile_options(${target} PRIVATE -fPIE)
    # The start files go before t's object, the libraries and the end files
    # after it, in the order the compiler driver would use.
    target_link_options(${target} PRIVATE -static-pie -nostdlib
      ${T_MUSL_DIR}/rcrt1.o ${T_MUSL_DIR}/crti.o ${T_STATIC_crtbeginS.o})
    target_link_libraries(${target} PRIVATE ${T_MUSL_DIR}/libc.a ${T_STATIC_LIBGCC}
      ${T_STATIC_crtendS.o} ${T_MUSL_DIR}/crtn.o)
  endfunction()
  t_static_program(t_static t.cpp)
  set_target_properties(t_static PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # Packed by cpack, beside the glibc tarball (cmake/normalise-package.cmake).
  set(T_STATIC_EXE ${CMAKE_BINARY_DIR}/t_static)
else()
  message(STATUS "Static t not built: ${T_STATIC_WHY}")
  set(T_STATIC_EXE "")
endif()
