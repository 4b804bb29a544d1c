#!/bin/sh
# Two pelmora runs on the same output directory, started together, many times: through the
# same path, and through a second path to the same directory (a symbolic link to the export's
# directory). The output directory itself is locked, so whichever run comes second either is
# refused at once (exit 8, one line "pelmora: another pelmora is writing DIR", nothing
# touched) or, with --wait, waits for the first; in every try the files left must be exactly
# those of one clean run. A failure reported as success (both ending 0 over mixed files) is
# what this guards against.
#
#   sh concurrent_runs_test.sh PELMORA GEN_EXPORT [plain|sanitized]
. "$(dirname "$0")/fault_lib.sh"
pelmora=$(absolute "$1")
gen_export=$(absolute "$2")
tries=${TRIES:-30}
# Long enough that two runs started together overlap; a sanitized build is slower by itself.
lines=100000
[ "${3:-plain}" = sanitized ] && lines=20000

new_case "reference run"
ref=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-reference.XXXXXX")
trap 'end_case; rm -rf "$ref"' EXIT
generate_export "$ref/EXPORT.TXT" "$lines" 11
"$pelmora" "$ref/EXPORT.TXT" 1 1 < /dev/null > /dev/null 2>&1 || fail "the reference run failed"

# Starts two runs as close together as the shell can; $1 is the option (--wait or nothing),
# $2 and $3 the two export paths. Sets status_a, status_b; their stderr in res/err_a, err_b.
two_runs() {
  "$pelmora" $1 "$2" 1 1 < /dev/null > "$work/res/out_a" 2> "$work/res/err_a" &
  a=$!
  "$pelmora" $1 "$3" 1 1 < /dev/null > "$work/res/out_b" 2> "$work/res/err_b" &
  b=$!
  status_a=0
  wait "$a" || status_a=$?
  status_b=0
  wait "$b" || status_b=$?
}

# A refused run: exit 8, its one line naming the directory as that run saw it, nothing else.
expect_refused() {
  [ ! -s "$work/res/out_$1" ] || fail "run $1 wrote to standard output: $(head -n 1 "$work/res/out_$1")"
  [ "$(cat "$work/res/err_$1")" = "pelmora: another pelmora is writing $2" ] ||
    fail "run $1 said: $(cat "$work/res/err_$1")"
}

for option in "" --wait; do
  refused=0
  n=1
  while [ "$n" -le "$tries" ]; do
    new_case "${option:-no option}, try $n"
    mkdir "$work/disk/log"
    cp "$ref/EXPORT.TXT" "$work/disk/log/EXPORT.TXT"
    ln -s "$work/disk/log" "$work/disk/alias"
    first=$work/disk/log/EXPORT.TXT
    # Every other try the second run comes by the other path to the same directory.
    second=$first
    [ $((n % 2)) -eq 0 ] && second=$work/disk/alias/EXPORT.TXT
    two_runs "$option" "$first" "$second"
    case "$status_a,$status_b" in
      0,0) [ ! -s "$work/res/err_a" ] && [ ! -s "$work/res/err_b" ] || fail "a run said: $(cat "$work/res/err_a" "$work/res/err_b")" ;;
      0,8) expect_refused b "${second%.TXT}"; refused=$((refused + 1)) ;;
      8,0) expect_refused a "${first%.TXT}"; refused=$((refused + 1)) ;;
      *) fail "exit statuses $status_a and $status_b" ;;
    esac
    [ -z "$option" ] || [ "$refused" -eq 0 ] || fail "a run with --wait was refused"
    expect_same_lookup_files "$work/disk/log/EXPORT" "$ref/EXPORT"
    n=$((n + 1))
  done
  echo "ok: ${option:-no option}: $tries tries, the same files every time; $refused second runs refused"
  # Without --wait the runs must have met in some tries, or the test showed nothing.
  [ -n "$option" ] || [ "$refused" -gt 0 ] || fail "the two runs never overlapped in $tries tries"
done
echo "PASS"
