# Plausible faults of t.cpp (data/mutants/faults.tsv), each built as t is:
# every one must make a test fail, on any host. The quick tests judge it
# first; one that none of them catches must fail in a booted AVX-512 guest.
# The control: a change that changes nothing (equivalent.tsv) must be said
# to survive after a boot in which t's line was read.
set(T_MUTANTS ${CMAKE_CURRENT_LIST_DIR}/data)
# The catcher's own limit sits below the test's, so that its message is seen.
set(T_MUTANT_TIMEOUT 600)
math(EXPR T_MUTANT_WITHIN "${T_MUTANT_TIMEOUT} - 30")
# Each quick program runs the tests that judge an executable, as on every
# entry after the first of the list under test: the rest are shown to pass
# whatever --exe names, so they cannot catch a mutant.
set(T_QUICK "")
foreach(program process_test inject_test machine_code_test)
  get_property(filter GLOBAL PROPERTY T_EACH_FILTER_${program})
  list(APPEND T_QUICK --filter "${filter}" $<TARGET_FILE:${program}>)
endforeach()
foreach(kind faults equivalent)
  set(table ${T_MUTANTS}/${kind}.tsv)
  file(STRINGS ${table} lines REGEX "^[a-z]")
  foreach(line ${lines})
    string(REGEX MATCH "^[a-z0-9_]+" mutant "${line}")
    t_mutant(mutant_${mutant} ${table} ${mutant})
    set(test mutant.${mutant})
    if(kind STREQUAL "equivalent")
      set(test control.mutant.${mutant})
    endif()
    set(catch ${T_PYTHON} ${T_JUDGES}/catch-mutant $<TARGET_FILE:mutant_${mutant}>
      --within ${T_MUTANT_WITHIN} --source ${CMAKE_CURRENT_BINARY_DIR}/mutants/mutant_${mutant}.cpp
      ${T_QUICK} --boot $<TARGET_FILE:guest_test>)
    if(kind STREQUAL "equivalent")
      # Survived, said so with the boot's own line, and exited 1 for it: a
      # catcher that let a survivor pass would pass every mutant test.
      # Where a guest can be booted (guest.cmake found bochs, xorriso,
      # isolinux and the kernel), a skip is no verdict but a catcher that
      # could not boot what this host can: NO_SKIP makes it fail.
      set(no_skip NO_SKIP)
      if(NOT T_GUEST_CONTROL_WHY STREQUAL "")
        set(no_skip "")
      endif()
      t_fails_for(${test} 1
        "not caught by process_test, inject_test, machine_code_test\nbooted Emulated/Guest.Boot/SkylakeX, passed: [^\n]*t printed 9\\.000000\nSURVIVED"
        ${no_skip} ${catch})
    else()
      add_test(NAME ${test} COMMAND ${catch})
    endif()
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${T_MUTANT_TIMEOUT})
  endforeach()
endforeach()

# A row whose text t.cpp lacks, or holds twice, still makes a source, so the
# build goes on, and that source is said to be stale.
foreach(case "stale|gone|0" "twice|twice|2" "inconsistent|inconsistent|0")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 test)
  list(GET case 1 row)
  list(GET case 2 n)
  t_fails_for(control.mutant.${test} 1
    "STALE: ${row} of [^\n]*stale.tsv no longer applies: its text occurs ${n} times in [^\n]*t.cpp, not once"
    sh -c "\"$1\" \"$2\" \"$3\" \"$4\" ${row} \"$5\" && \"$1\" \"$2\" --check \"$5\"" sh
      ${T_PYTHON} ${T_MAKE_MUTANT} ${PROJECT_SOURCE_DIR}/t.cpp
      ${T_MUTANTS}/stale.tsv ${CMAKE_CURRENT_BINARY_DIR}/mutants/${test}.cpp)
endforeach()

# A stale row is t itself: its own test is not judged (a skip, never a
# kill), and this one test names every stale row of the tables of t.cpp's
# faults, so that a correct change of t.cpp and a fault are told apart.
set(T_FAULT_TABLES ${T_MUTANTS}/faults.tsv ${T_MUTANTS}/equivalent.tsv ${T_DECISIONS})
add_test(NAME mutant.rows_apply
  COMMAND ${T_PYTHON} ${T_MAKE_MUTANT} --rows ${PROJECT_SOURCE_DIR}/t.cpp ${T_FAULT_TABLES})
t_fails_for(control.mutant.rows_stale 1
  "STALE: gone of [^\n]*stale.tsv no longer applies: its text occurs 0 times[^\n]*\nSTALE: twice of [^\n]*occurs 2 times[^\n]*\nSTALE: inconsistent of "
  ${T_PYTHON} ${T_MAKE_MUTANT} --rows ${PROJECT_SOURCE_DIR}/t.cpp ${T_MUTANTS}/stale.tsv)
# Nor does a correct edit of t.cpp make any row stale, nor all of them
# made together: a rename of a local, a parameter or a constant, a new
# parameter of main, a reworded message or comment, a comment added, a
# literal's suffix, `unsigned int` for `unsigned`, two constants swapped,
# the indentation. The control: on a made-up source, rows that quote its
# exact text go stale, each under its edit.
add_test(NAME mutant.rows_survive_edits
  COMMAND ${T_PYTHON} ${T_MAKE_MUTANT} --rows ${PROJECT_SOURCE_DIR}/t.cpp ${T_FAULT_TABLES}
    --after ${T_MUTANTS}/correct-edits.tsv)
t_fails_for(control.mutant.exact_rows_go_stale 1
  "^after main_takes_arguments: STALE: reads_nothing of [^\n]*exact-rows.tsv no longer applies: its text occurs 0 times[^\n]*\nafter count_renamed: STALE: starts_at_one of "
  ${T_PYTHON} ${T_MAKE_MUTANT} --rows ${T_MUTANTS}/anchors/source.cpp
    ${T_MUTANTS}/anchors/exact-rows.tsv --after ${T_MUTANTS}/anchors/edits.tsv)
# A literal matches by value, so the row whose 2 becomes 2U holds.
set_tests_properties(control.mutant.exact_rows_go_stale PROPERTIES
  FAIL_REGULAR_EXPRESSION "STALE: triples ")
# Each edit must find its place after any edit, its own included, or the
# test would stop at the next correct change. The control: an edit written
# for one spelling of t.cpp's type only.
t_fails_for(control.mutant.edit_for_one_version 1
  "^STALE: edit leaf_renamed of [^\n]*one-version-edits.tsv matches nothing in [^\n]*t.cpp after unsigned_int: "
  ${T_PYTHON} ${T_MAKE_MUTANT} --rows ${PROJECT_SOURCE_DIR}/t.cpp ${T_MUTANTS}/equivalent.tsv
    --after ${T_MUTANTS}/one-version-edits.tsv)
# The catcher given a stale source: not judged, a skip, whatever the
# programs it was given would say.
t_fails_for(control.mutant.stale_not_judged 77
  "^not judged: the source is stale, t unchanged \\(gone of " NO_SKIP
  sh -c "\"$1\" \"$2\" \"$3\" \"$4\" gone \"$5\" 2>/dev/null && exec \"$1\" \"$6\" /nonexistent/mutant --within 20 --source \"$5\" \"$7\"" sh
    ${T_PYTHON} ${T_MAKE_MUTANT} ${PROJECT_SOURCE_DIR}/t.cpp ${T_MUTANTS}/stale.tsv
    ${CMAKE_CURRENT_BINARY_DIR}/mutants/stale_not_judged.cpp ${T_JUDGES}/catch-mutant
    ${PROJECT_SOURCE_DIR}/tests/suite/data/gtest/gives-report)
set_tests_properties(mutant.rows_apply control.mutant.rows_stale mutant.rows_survive_edits
  control.mutant.exact_rows_go_stale control.mutant.edit_for_one_version
  control.mutant.stale_not_judged PROPERTIES TIMEOUT 60)

# Each quick program runs under the filter given before it: a made-up
# program that fails only under its filter must catch. The control: the
# same program with no filter given lets the mutant survive.
if(T_PYTHON)
  set(T_CATCH_MADE_UP ${T_PYTHON} ${T_JUDGES}/catch-mutant /nonexistent/mutant --within 20)
  t_fails_for(mutant.catcher_filters 0 "^caught by fails-under-filter, first: " NO_SKIP
    ${T_CATCH_MADE_UP} --filter "-Once.*" ${T_MUTANTS}/fails-under-filter)
  t_fails_for(control.mutant.catcher_unfiltered 1
    "^not caught by fails-under-filter\nSURVIVED" NO_SKIP
    ${T_CATCH_MADE_UP} ${T_MUTANTS}/fails-under-filter)
  set_tests_properties(mutant.catcher_filters control.mutant.catcher_unfiltered PROPERTIES
    TIMEOUT 30)
endif()

# The catcher's verdicts on a survivor of the quick tests, on made-up test
# programs that all pass: where no boot can be made, a skip (77) saying so,
# not a pass; where the boot passes as well, SURVIVED and a failure.
if(T_PYTHON)
  set(T_GIVES_REPORT ${PROJECT_SOURCE_DIR}/tests/suite/data/gtest/gives-report)
  foreach(case
      "survivor_unbooted|${T_MUTANTS}/boot-unavailable|77|not caught by gives-report\nsurvived the quick tests, and no AVX-512 guest can be booted here to judge it"
      "survivor_booted|${T_GIVES_REPORT}|1|not caught by gives-report\nbooted Emulated/Guest.Boot/SkylakeX, passed: it said nothing\nSURVIVED: no test fails on this mutant")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 boot)
    list(GET case 2 status)
    list(GET case 3 says)
    t_fails_for(control.mutant.${name} ${status} "^${says}" NO_SKIP
      env REPORT=${PROJECT_SOURCE_DIR}/tests/suite/data/gtest/named-passes.json
      ${T_PYTHON} ${T_JUDGES}/catch-mutant /nonexistent/mutant --within 20 ${T_GIVES_REPORT}
      --boot ${boot})
    set_tests_properties(control.mutant.${name} PROPERTIES TIMEOUT 30)
  endforeach()
  # The equivalent controls' guard where a boot can be made (NO_SKIP): a
  # catcher whose boot was skipped, as a wrong boot filter skips it, fails
  # the guarded form rather than skipping it (WILL_FAIL turns that failure
  # into this test's pass).
  t_fails_for(control.mutant.guarded_survivor_unbooted 1
    "not caught by gives-report\nbooted Emulated/Guest.Boot/SkylakeX, passed: [^\n]*\nSURVIVED"
    NO_SKIP env REPORT=${PROJECT_SOURCE_DIR}/tests/suite/data/gtest/named-passes.json
    ${T_PYTHON} ${T_JUDGES}/catch-mutant /nonexistent/mutant --within 20 ${T_GIVES_REPORT}
    --boot ${T_MUTANTS}/boot-unavailable)
  set_tests_properties(control.mutant.guarded_survivor_unbooted PROPERTIES
    WILL_FAIL TRUE TIMEOUT 30)
  # A quick program that ends without a verdict (no report: it could not
  # start its tests, or crashed; or a failure whose report names no failed
  # test) leaves the mutant not judged: never caught, nor a survivor sent
  # on to the boot, which passes here.
  set(T_ENDS_BADLY ${T_MUTANTS}/ends-badly)
  foreach(case
      "quick_exits_without_report|STATUS=3|ends-badly exited 3 and left no report that reads"
      "quick_killed_without_report|SIGNAL=SEGV|ends-badly was killed by SIGSEGV and left no report that reads"
      "quick_fails_without_failure|STATUS=1 WRITES|ends-badly exited 1, yet its report names no failed test")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 ends)
    list(GET case 2 says)
    separate_arguments(ends)
    # The report's path joined after the split: the tree's path may hold a
    # space.
    list(TRANSFORM ends REPLACE "^WRITES$"
      "WRITES=${PROJECT_SOURCE_DIR}/tests/suite/data/gtest/named-passes.json")
    t_fails_for(control.mutant.${name} 1 "^catch-mutant: ${says}. the mutant is not judged"
      NO_SKIP env REPORT=${PROJECT_SOURCE_DIR}/tests/suite/data/gtest/named-passes.json ${ends}
      ${T_PYTHON} ${T_JUDGES}/catch-mutant /nonexistent/mutant --within 20 ${T_ENDS_BADLY}
      --boot ${T_GIVES_REPORT})
    set_tests_properties(control.mutant.${name} PROPERTIES TIMEOUT 30)
  endforeach()
  # A quick program that never ends is ended at what is left of --within,
  # and named: never left to the test's own timeout, which says nothing.
  t_fails_for(control.mutant.quick_never_ends 1
    "catch-mutant: [^\n]*ends-badly did not end within the [0-9]+ s left"
    NO_SKIP env HANG=1 ${T_PYTHON} ${T_JUDGES}/catch-mutant /nonexistent/mutant --within 3
      ${T_ENDS_BADLY} --boot ${T_GIVES_REPORT})
  set_tests_properties(control.mutant.quick_never_ends PROPERTIES TIMEOUT 30)
endif()
