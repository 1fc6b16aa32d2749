# Programs under test: t built otherwise than shipped, and fixtures that
# stand in for a faulty t. variants/README.md says which test uses which.

# Variants of the program, built as t is unless said otherwise.
function(t_variant name)
  add_executable(${name} ${ARGN})
  t_program_flags(${name})
endfunction()
# t.cpp with row NAME of TABLE applied by make-mutant, built as t is. A row
# that no longer applies builds t.cpp as it is, marked stale, so the build
# goes on; mutant.rows_apply names it.
if(NOT T_PYTHON)
  message(FATAL_ERROR "python3 is needed to make t.cpp's faulty variants: apt-get install python3")
endif()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/mutants)
function(t_mutant target table name)
  set(src ${CMAKE_CURRENT_BINARY_DIR}/mutants/${target}.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  add_custom_command(OUTPUT ${src}
    COMMAND ${T_PYTHON} ${T_MAKE_MUTANT} ${PROJECT_SOURCE_DIR}/t.cpp
      ${table} ${name} ${src}
    DEPENDS ${PROJECT_SOURCE_DIR}/t.cpp ${table} ${T_MAKE_MUTANT}
    COMMENT "t.cpp changed by ${name} of ${table}" VERBATIM)
  t_variant(${target} ${src})
  # A change may leave a function or a constant unused. A row may call the
  # C library as std::NAME, as t.cpp once did: <cstdio> declares those
  # names, and adds no code.
  target_compile_options(${target} PRIVATE -Wno-unused-function -Wno-unused-const-variable
    -include cstdio)
endfunction()
# Wrong decisions (decisions.tsv), each t with one change; whether each
# row still applies is mutant.rows_apply's to say.
set(T_DECISIONS ${CMAKE_CURRENT_LIST_DIR}/decisions.tsv)
foreach(fault always_yes always_no cpuid_only ignores_max_leaf requires_vendor runtime_record
    spins)
  t_mutant(faulty_decision_${fault} ${T_DECISIONS} ${fault})
endforeach()
# The runtime's record and its initialiser inside the executable, where the
# machine-code check can see them.
target_link_options(faulty_decision_runtime_record PRIVATE -static-libgcc)
add_executable(t_unhardened ${PROJECT_SOURCE_DIR}/t.cpp)
set_target_properties(t_unhardened PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(t_unhardened PRIVATE ${T_WARNING_FLAGS} ${T_BASELINE_FLAGS}
  -fno-stack-protector -fcf-protection=none -U_FORTIFY_SOURCE)
target_link_options(t_unhardened PRIVATE ${T_LAYOUT_LINK_FLAGS}
  -no-pie -Wl,-z,norelro -Wl,-z,lazy -Wl,-z,execstack)
# t linked as t is but for -Wl,--as-needed: package_test's control of the
# libraries t needs.
add_executable(t_without_as_needed ${PROJECT_SOURCE_DIR}/t.cpp)
target_compile_options(t_without_as_needed PRIVATE ${T_WARNING_FLAGS} ${T_BASELINE_FLAGS}
  ${T_HARDENING_COMPILE_FLAGS})
target_link_options(t_without_as_needed PRIVATE ${T_HARDENING_LINK_FLAGS})
add_executable(unchecked_write ${CMAKE_CURRENT_LIST_DIR}/unchecked_write.cpp)
target_compile_options(unchecked_write PRIVATE ${T_WARNING_FLAGS})
