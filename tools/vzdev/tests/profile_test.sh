#!/usr/bin/env bash
# vzdev profile --list over a real library (the stored profiles are listed
# in profile_save_test.sh, which stores them through the coordinator);
# arguments it cannot take end with the usage line.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

expect '{"folders":[],"profiles":[]}' "$("$vzdev" profile --data "$work/Daten" --list)"

fails() { # expected message part, then the arguments
  local message=$1 status=0
  shift
  "$vzdev" profile "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -ne 0 ] && [ ! -s "$work/out" ] && grep -qF -- "$message" "$work/err" ||
    { echo "expected failure with '$message', got status $status: $(cat "$work/err")" >&2; exit 1; }
}
fails "usage: vzdev profile" --data "$work/Daten"
fails "usage: vzdev profile" --list
fails "usage: vzdev profile" --data "$work/Daten" --list --ordner x
fails "usage: vzdev profile" --data "" --list
