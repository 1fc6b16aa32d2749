# CPack's RPM step, found before CMake's own on the module path that
# cmake/cpack-project.cmake.in gives the RPM generator. rpmbuild's build
# scripts take no space in their paths, so CPack refuses a package
# directory whose path holds one ("~/My projects"). From such a directory
# the step runs CMake's own module in a scratch directory of a plain path,
# in a cmake of its own, so that the scratch goes however that ends; the
# .rpm comes back to where CPack looks for it, the same bytes, since
# nothing of the build's path is recorded in it.
set(t_rpm_module "${CMAKE_ROOT}/Modules/Internal/CPack/CPackRPM.cmake")
if(NOT CPACK_TOPLEVEL_DIRECTORY MATCHES " ")
  include("${t_rpm_module}")
  return()
endif()

# The first of $TMPDIR, /var/tmp and /tmp with a plain path where a
# directory can be made. rpmbuild runs its own scripts with sh from its
# _tmppath and executes nothing from the build root, so noexec is no bar.
set(t_rpm_scratch "")
foreach(base "$ENV{TMPDIR}" /var/tmp /tmp)
  if(base MATCHES "^/[^ ]*$" AND IS_DIRECTORY "${base}")
    execute_process(COMMAND mktemp -d "${base}/t-rpm.XXXXXX" OUTPUT_VARIABLE t_rpm_scratch
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0 AND IS_DIRECTORY "${t_rpm_scratch}")
      break()
    endif()
    set(t_rpm_scratch "")
  endif()
endforeach()
if(NOT t_rpm_scratch)
  message(FATAL_ERROR "no .rpm made: rpmbuild takes no space in a path, and no scratch "
                      "directory could be made under $TMPDIR, /var/tmp or /tmp to make it in")
endif()

# The staging tree, and every setting as CPack gave it, with the package
# directory's place taken by the scratch.
set(t_rpm_top "${CPACK_TOPLEVEL_DIRECTORY}")
execute_process(COMMAND cp -a "${t_rpm_top}/." "${t_rpm_scratch}/" RESULT_VARIABLE status)
set(t_rpm_script "")
get_cmake_property(t_rpm_vars VARIABLES)
foreach(var IN LISTS t_rpm_vars)
  if(var MATCHES "^(CMAKE_(CURRENT|PARENT|ARGV|ARGC|SCRIPT)|ARG[VCN]|t_rpm_)")
    continue()
  endif()
  string(REPLACE "${t_rpm_top}" "${t_rpm_scratch}" value "${${var}}")
  string(APPEND t_rpm_script "set(${var} [=======[${value}]=======])\n")
endforeach()
string(APPEND t_rpm_script "cmake_policy(VERSION ${CMAKE_VERSION})
include([=======[${t_rpm_module}]=======])
file(WRITE [=======[${t_rpm_scratch}/made]=======] \"\${GEN_CPACK_OUTPUT_FILES}\")\n")
file(WRITE "${t_rpm_scratch}/pack.cmake" "${t_rpm_script}")
if(status EQUAL 0)
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${t_rpm_scratch}/pack.cmake" RESULT_VARIABLE status)
endif()
set(GEN_CPACK_OUTPUT_FILES "")
if(status EQUAL 0)
  file(READ "${t_rpm_scratch}/made" t_rpm_made)
  string(REPLACE "${t_rpm_scratch}" "${t_rpm_top}" GEN_CPACK_OUTPUT_FILES "${t_rpm_made}")
endif()
# What rpmbuild made and wrote, its logs too when it failed, where CPack
# has it from a plain path.
file(REMOVE "${t_rpm_scratch}/made" "${t_rpm_scratch}/pack.cmake")
execute_process(COMMAND cp -a "${t_rpm_scratch}/." "${t_rpm_top}/" RESULT_VARIABLE copied)
if(status EQUAL 0)
  set(status ${copied})
endif()
file(REMOVE_RECURSE "${t_rpm_scratch}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "no .rpm made: packing it in ${t_rpm_scratch}, rpmbuild taking no "
                      "space in a path, failed (${status})")
endif()
