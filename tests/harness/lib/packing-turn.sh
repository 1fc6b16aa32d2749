# The build tree's packing turn for the shell judges that pack (packaged-t,
# static-tarball, packaged-segments), sourced by each. Packing writes the
# tree's install_manifest.txt, which the tests that install read back: they
# take the turn alone (install.lock), packers share it, each staging in its
# own output directory. The wait is bounded, as release-check's are, by
# --turn-within SECONDS (600 unless given, anywhere among the judge's
# words): a turn held by something that never lets go is named, with the
# lock, before the test's own timeout, where a blocking wait sat silent
# until killed from outside.
turn_within=600

# turn_words WORD...: the words but --turn-within SECONDS, in turn_rest;
# the bound, when given, in turn_within. Exits 2 on a bound not a number.
turn_words() {
  turn_rest=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --turn-within ]; then
      case ${2:-} in
      '' | *[!0-9]*)
        echo "$(basename "$0"): --turn-within SECONDS takes a whole number" >&2
        exit 2
        ;;
      esac
      turn_within=$2
      shift 2
    else
      turn_rest+=("$1")
      shift
    fi
  done
}

# take_packing_turn BUILD_DIR: the tree's turn, shared, held on descriptor
# 9 until give_packing_turn; not had within turn_within seconds, one line
# naming the lock and the bound, and exit 1.
take_packing_turn() {
  local lock=$1/install.lock s
  if ! exec 9>>"$lock"; then
    echo "WRONG: the tree's packing turn ($lock) cannot be opened"
    exit 1
  fi
  flock -s -w "$turn_within" -E 75 9
  s=$?
  if [ "$s" = 75 ]; then
    echo "WRONG: the tree's packing turn ($lock) was not had within $turn_within s"
    exit 1
  elif [ "$s" != 0 ]; then
    echo "WRONG: flock on the tree's packing turn ($lock) failed ($s)"
    exit 1
  fi
}

give_packing_turn() {
  exec 9>&-
}
