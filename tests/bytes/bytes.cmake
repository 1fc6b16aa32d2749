# Each executable under test changed one byte-level instruction at a time:
# every such mutant must fail a quick test, or be listed in
# data/equivalent.tsv by its kind and role, with the reason.
set(T_BYTES ${CMAKE_CURRENT_LIST_DIR})
set(T_JUDGE_BYTES ${T_PYTHON} ${T_BYTES}/judge-byte-mutants)
set(T_MAKE_BYTE_MUTANTS ${CMAKE_CURRENT_SOURCE_DIR}/harness/makers/make-byte-mutants)
# Two mutants at a time in each executable's test; each mutant's runs, a
# second or two, end within the deadline or count killed by it.
set(T_BYTES_JOBS 2)
if(T_CORES LESS 2)
  set(T_BYTES_JOBS 1)
endif()
set(T_BYTES_WITHIN 60)
set(T_BYTES_TIMEOUT 600)
set(T_BYTES_QUICK "")
foreach(program process_test inject_test machine_code_test)
  get_property(filter GLOBAL PROPERTY T_BUILD_FILTER_${program})
  list(APPEND T_BYTES_QUICK --filter "${filter}" $<TARGET_FILE:${program}>)
endforeach()

if(NOT T_PYTHON)
  t_groups_skipped("any executable" "python3 is not installed" bytes)
  return()
endif()
foreach(entry ${T_EXES_UNDER_TEST})
  string(REGEX MATCH "^([a-z0-9_]+)=(.+)$" pair "${entry}")
  set(name ${CMAKE_MATCH_1})
  set(target ${CMAKE_MATCH_2})
  if(NOT TARGET ${target})
    string(TOUPPER "T_${name}_WHY" why)
    if("${${why}}" STREQUAL "")
      set(${why} "its target ${target} is not built in this tree")
    endif()
    t_groups_skipped("the ${name} t" "${${why}}" bytes.${name})
    continue()
  endif()
  add_test(NAME bytes.${name} COMMAND ${T_JUDGE_BYTES} $<TARGET_FILE:${target}>
    --work ${CMAKE_CURRENT_BINARY_DIR}/bytes/${name} --table ${T_BYTES}/data/equivalent.tsv
    --within ${T_BYTES_WITHIN} --jobs ${T_BYTES_JOBS} ${T_BYTES_QUICK})
  set_tests_properties(bytes.${name} PROPERTIES TIMEOUT ${T_BYTES_TIMEOUT}
    RESOURCE_GROUPS cores:${T_BYTES_JOBS})
endforeach()

# The layer's controls, on made-up quick programs (data/fake-quick) over
# this tree's t: each verdict the layer gives must be reachable.
set(fake ${T_BYTES}/data/fake-quick)
set(judge_t ${T_JUDGE_BYTES} $<TARGET_FILE:t> --table ${T_BYTES}/data/equivalent.tsv --jobs 2)
set(work ${CMAKE_CURRENT_BINARY_DIR}/bytes/control)
foreach(case
    "fails_unmutated|fail|20|^STOP: a quick test fails on [^\n]* itself, unmutated \\(by fake-quick: exit status 1"
    "same_bytes_killed|fail-mutants|20|FAULT: control_same_bytes.1 [^\n]*changes no byte, yet was counted killed"
    "equivalent_killed|fail-mutants|20|FAULT: vector_count.[0-9] \\(vector_count, vector_count_raised[^\n]* is listed equivalent [^\n]*yet was killed by fake-quick"
    "survivor_unlisted|pass|20|SURVIVED: jump_always.1 \\([^\n]*no quick test fails on it, and no row"
    "hang|hang-on jump_never.1|3|killed jump_never.1 [^\n]*by the deadline: fake-quick did not end within 3 s")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 test)
  list(GET case 1 behaviour)
  list(GET case 2 within)
  list(GET case 3 says)
  # The hang is a survivor of its own otherwise, so the layer fails there too:
  # what is judged is the verdict line.
  t_fails_for(control.bytes.${test} 1 "${says}" NO_SKIP env "FAKE=${behaviour}" ${judge_t}
    --work ${work}/${test} --within ${within} ${fake})
endforeach()
# The known survivor, once a quick program has the test that is to kill
# it: the layer fails, naming that test.
# No row of the real table waits now, so the control's table has one.
t_fails_for(control.bytes.pending_due 1
  "FAULT: jump_never.[0-9]+ \\(jump_never, result_of_printf[^\n]* survives although fake-quick's Stdout.TerminalHungUp"
  NO_SKIP env FAKE=pass LISTS=Stdout.TerminalHungUp ${T_JUDGE_BYTES} $<TARGET_FILE:t>
  --table ${T_BYTES}/data/pending.tsv --jobs 2 --work ${work}/pending_due --within 20 ${fake})
# A file the maker cannot read as t: one line, exit 2.
t_fails_for(control.bytes.not_elf 2 "^make-byte-mutants: [^\n]*t.cpp: not an x86-64 ELF file"
  NO_SKIP ${T_PYTHON} ${T_MAKE_BYTE_MUTANTS} ${PROJECT_SOURCE_DIR}/t.cpp ${work}/not_elf)
find_program(T_STRIP NAMES strip)
if(T_STRIP)
  t_fails_for(control.bytes.stripped 2 "^make-byte-mutants: [^\n]*: no main symbol" NO_SKIP
    sh -c "mkdir -p \"$2\" && \"$1\" -o \"$2.t\" \"$3\" && \"$4\" \"$5\" \"$2.t\" \"$2\"" sh ${T_STRIP} ${work}/stripped
    $<TARGET_FILE:t> ${T_PYTHON} ${T_MAKE_BYTE_MUTANTS})
endif()
set_tests_properties(control.bytes.fails_unmutated control.bytes.same_bytes_killed
  control.bytes.equivalent_killed control.bytes.survivor_unlisted control.bytes.hang
  control.bytes.pending_due control.bytes.not_elf PROPERTIES TIMEOUT 120 RESOURCE_GROUPS cores:1)
if(TEST control.bytes.stripped)
  set_tests_properties(control.bytes.stripped PROPERTIES TIMEOUT 60 RESOURCE_GROUPS cores:1)
endif()

# The packages' t loads what was judged: each package's t, stripped, has the
# PT_LOAD bytes of the portable t (the static tarball's, of the static t).
# The controls: the host-glibc t given as the one judged, a t re-linked at
# -O0 (t_unoptimised, stripped) given as a package's, and one byte changed
# in its code, and in its read-only data.
set(T_SAME_SEGMENTS ${T_PYTHON} ${T_JUDGES}/same-segments)
if(TARGET t_portable)
  set(static_t "")
  if(TARGET t_static)
    set(static_t --static $<TARGET_FILE:t_static>)
  endif()
  # The wait for the tree's packing turn held to 60 s, below the 120 s
  # timeout with the packing itself.
  set(packaged ${T_BYTES}/packaged-segments --turn-within 60 ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND}
    ${T_JUDGES}/same-segments)
  add_test(NAME bytes.packaged_segments COMMAND ${packaged} $<TARGET_FILE:t_portable>
    ${static_t} ${T_DPKG_DEB})
  t_fails_for(control.bytes.packaged_host_glibc 1
    "WRONG: the tarball's t does not load what was judged, [^\n]*/t: loaded segment [0-9]+ \\("
    ${packaged} $<TARGET_FILE:t> ${T_DPKG_DEB})
  t_fails_for(control.bytes.packaged_relinked 1
    "WRONG: the deb's t does not load what was judged, [^\n]*/t: loaded segment [0-9]+ \\([^\n]*\\): its (header|bytes) differ"
    NO_SKIP sh -c "mkdir -p \"$(dirname \"$2\")\" && \"$1\" -o \"$2\" \"$3\" && exec \"$4\" \"$5\" \"$6\" \"deb=$2\"" sh
    ${CMAKE_STRIP} ${work}/relinked/t $<TARGET_FILE:t_unoptimised> ${T_PYTHON} ${T_JUDGES}/same-segments
    $<TARGET_FILE:t_portable>)
  # One changed byte of code, of the same size and layout: a byte mutant.
  t_fails_for(control.bytes.packaged_code_byte 1
    "WRONG: the tarball's t does not load what was judged, [^\n]*/t: loaded segment [0-9]+ \\(R E at [^\n]*\\): its bytes differ, first at 0x"
    NO_SKIP sh -c "\"$1\" \"$2\" \"$3\" \"$4\" && exec \"$1\" \"$5\" \"$3\" \"tarball=$4/jump_always.1\"" sh
    ${T_PYTHON} ${T_MAKE_BYTE_MUTANTS} $<TARGET_FILE:t_portable> ${work}/code_byte
    ${T_JUDGES}/same-segments)
  # One changed byte of read-only data, in no executable segment: the format
  # string's conversion letter, the byte mutant format.1.
  t_fails_for(control.bytes.packaged_rodata_byte 1
    "WRONG: the tarball's t does not load what was judged, [^\n]*/t: loaded segment [0-9]+ \\(R at [^\n]*\\): its bytes differ, first at 0x"
    NO_SKIP sh -c "\"$1\" \"$2\" \"$3\" \"$4\" && exec \"$1\" \"$5\" \"$3\" \"tarball=$4/format.1\"" sh
    ${T_PYTHON} ${T_MAKE_BYTE_MUTANTS} $<TARGET_FILE:t_portable> ${work}/rodata_byte
    ${T_JUDGES}/same-segments)
  set_tests_properties(bytes.packaged_segments control.bytes.packaged_host_glibc
    control.bytes.packaged_relinked control.bytes.packaged_code_byte
    control.bytes.packaged_rodata_byte PROPERTIES TIMEOUT 120 RESOURCE_GROUPS cores:1)
else()
  t_groups_skipped("the packages" "no package is made in this tree: ${T_PORTABLE_WHY}"
    bytes.packaged_segments)
endif()
# same-segments itself, on copies of this tree's t with one place changed
# (change-elf-byte) that the controls above leave alone: the last byte of
# the executable segment, which a judge reading a segment part of the way
# never reaches; a byte of the writable segment's data; e_entry, in the ELF
# header that stripping partly rewrites. Each is named where it is.
set(T_CHANGE_ELF_BYTE ${CMAKE_CURRENT_SOURCE_DIR}/harness/makers/change-elf-byte)
foreach(case
    "code_end|code-end|loaded segment [0-9]+ \\(R E at [^\n]*\\): its bytes differ, first at 0x"
    "data_byte|data|loaded segment [0-9]+ \\(RW at [^\n]*\\): its bytes differ, first at 0x"
    "entry|entry|its ELF header's e_entry differs: 0x[0-9a-f]+, the judged file's 0x")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 where)
  list(GET case 2 says)
  t_fails_for(control.bytes.packaged_${name} 1
    "WRONG: the tarball's t does not load what was judged, [^\n]*/t: ${says}"
    NO_SKIP sh -c "mkdir -p \"$(dirname \"$3\")\" && \"$1\" \"$2\" \"$4\" \"$3\" ${where} && exec \"$1\" \"$5\" \"$4\" \"tarball=$3\"" sh
    ${T_PYTHON} ${T_CHANGE_ELF_BYTE} ${work}/${name}/t $<TARGET_FILE:t> ${T_JUDGES}/same-segments)
  set_tests_properties(control.bytes.packaged_${name} PROPERTIES TIMEOUT 60)
endforeach()
