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
# t.cpp with row NAME of TABLE applied by make-mutant, built as t is. A row
# that no longer applies builds t.cpp as it is, marked stale, so the build
# goes on; the row's own test fails, saying why (make-mutant --check).
if(NOT T_PYTHON)
  message(FATAL_ERROR "python3 is needed to make t.cpp's faulty variants: apt-get install python3")
endif()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/mutants)
function(t_mutant target table name)
  set(src ${CMAKE_CURRENT_BINARY_DIR}/mutants/${target}.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  add_custom_command(OUTPUT ${src}
    COMMAND ${T_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/make-mutant ${PROJECT_SOURCE_DIR}/t.cpp
      ${table} ${name} ${src}
    DEPENDS ${PROJECT_SOURCE_DIR}/t.cpp ${table} ${CMAKE_CURRENT_SOURCE_DIR}/make-mutant
    COMMENT "t.cpp changed by ${name} of ${table}" VERBATIM)
  t_variant(${target} ${src})
  # A change may leave a function or a constant unused.
  target_compile_options(${target} PRIVATE -Wno-unused-function -Wno-unused-const-variable)
endfunction()
# Wrong decisions (data/mutants/decisions.tsv), each t with one change.
set(T_DECISIONS ${CMAKE_CURRENT_SOURCE_DIR}/data/mutants/decisions.tsv)
foreach(fault always_yes cpuid_only ignores_max_leaf requires_vendor runtime_record spins)
  t_mutant(faulty_decision_${fault} ${T_DECISIONS} ${fault})
  add_test(NAME faulty_decision.${fault}.applies COMMAND ${T_PYTHON}
    ${CMAKE_CURRENT_SOURCE_DIR}/make-mutant --check
    ${CMAKE_CURRENT_BINARY_DIR}/mutants/faulty_decision_${fault}.cpp)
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
# Idioms a compiler turns into POPCNT, LZCNT, BMI1, BMI2, MOVBE, SAHF,
# CMPXCHG16B and SSE3 instructions (objects, only read): with t's options
# after the extensions' -m options and after -march=native; with none of
# t's -mno- options; and with each -mno- option left out in turn. The
# explicit -m options make all but the native build the same on any host.
# -ffinite-math-only lets g++ expand fmod inline, where SAHF shows.
set(T_IDIOM_EXTENSIONS -mpopcnt -mlzcnt -mbmi -mbmi2 -mmovbe -msahf -mcx16 -msse3)
function(t_idioms name)
  add_library(${name} OBJECT fixtures/baseline_idioms.cpp)
  target_compile_options(${name} PRIVATE ${T_WARNING_FLAGS} ${T_HARDENING_COMPILE_FLAGS}
    -ffinite-math-only ${ARGN})
endfunction()
t_idioms(idioms_t ${T_IDIOM_EXTENSIONS} ${T_BASELINE_FLAGS})
t_idioms(idioms_native -march=native ${T_BASELINE_FLAGS})
set(T_IDIOMS_BUILT idioms_t idioms_native)
set(T_IDIOMS_DROPPED "")
set(t_idioms_none ${T_BASELINE_FLAGS})
list(FILTER t_idioms_none EXCLUDE REGEX "^-mno-")
t_idioms(idioms_none ${T_IDIOM_EXTENSIONS} ${t_idioms_none})
foreach(flag IN LISTS T_BASELINE_FLAGS)
  if(flag MATCHES "^-mno-(.+)$")
    set(kept ${T_BASELINE_FLAGS})
    list(REMOVE_ITEM kept ${flag})
    t_idioms(idioms_no_${CMAKE_MATCH_1} ${T_IDIOM_EXTENSIONS} ${kept})
    list(APPEND T_IDIOMS_BUILT idioms_no_${CMAKE_MATCH_1})
    string(APPEND T_IDIOMS_DROPPED "${CMAKE_MATCH_1}=$<TARGET_OBJECTS:idioms_no_${CMAKE_MATCH_1}>,")
  endif()
endforeach()
