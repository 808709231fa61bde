#!/usr/bin/env bash
# scripts/install-user against a real tarball in a private HOME: a fresh
# install, a replacement, and a replacement whose final move fails, which
# must leave the previous install in place and working.
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/install-user"
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

release() { # release VERSION → tarball path
  local dir="$work/release-$1"
  mkdir -p "$dir/Vaderuzuze/bin" "$dir/Vaderuzuze/share/vaderuzuze"
  printf '#!/bin/sh\necho %s\n' "$1" > "$dir/Vaderuzuze/bin/vaderuzuze"
  chmod 755 "$dir/Vaderuzuze/bin/vaderuzuze"
  : > "$dir/Vaderuzuze/share/vaderuzuze/user-install"
  tar -czf "$work/Vaderuzuze-$1.tar.gz" -C "$dir" Vaderuzuze
  echo "$work/Vaderuzuze-$1.tar.gz"
}

# The script refuses root on purpose; the test runs under CI as root, so it
# speaks for an ordinary user through a wrapper. Real `mv` unless told to
# fail the move of the unpacked release into place.
wrappers="$work/bin"
mkdir -p "$wrappers"
cat > "$wrappers/id" <<'ID'
#!/bin/sh
if [ "$1" = "-u" ]; then echo 1000; else exec /usr/bin/id "$@"; fi
ID
cat > "$wrappers/mv" <<'MV'
#!/bin/sh
for last; do :; done
if [ -n "${FAIL_MOVE_INTO:-}" ] && [ "$last" = "$FAIL_MOVE_INTO" ] &&
   case "$*" in *"/Vaderuzuze "*) true;; *) false;; esac &&
   ! case "$*" in *previous*) true;; *) false;; esac; then
  echo "mv: simulated failure" >&2
  exit 1
fi
exec /bin/mv "$@"
MV
chmod 755 "$wrappers/id" "$wrappers/mv"

home="$work/home"
mkdir -p "$home"
root="$home/.local/opt/Vaderuzuze"
run() { HOME="$home" PATH="$wrappers:$PATH" "$script" "$@"; }

run "$(release 1.0)" > /dev/null
[ "$("$home/.local/bin/vaderuzuze")" = 1.0 ] || fail "fresh install does not run"
grep -q '^Exec=".*/Vaderuzuze/bin/vaderuzuze"$' "$home/.local/share/applications/vaderuzuze.desktop" ||
  fail "desktop entry"

run "$(release 2.0)" > /dev/null
[ "$("$home/.local/bin/vaderuzuze")" = 2.0 ] || fail "replacement not in place"

tarball=$(release 3.0)
if FAIL_MOVE_INTO="$root" run "$tarball" 2> "$work/err"; then
  fail "a failed move reported success"
fi
[ "$("$home/.local/bin/vaderuzuze")" = 2.0 ] || fail "previous install lost after a failed move"
grep -q "is unchanged" "$work/err" || fail "no message: $(cat "$work/err")"
leftovers=$(find "$home/.local/opt" -mindepth 1 -maxdepth 1 -name '.Vaderuzuze.update-install.*' | wc -l)
[ "$leftovers" -eq 0 ] || fail "staging folder left behind"

echo "install-user: fresh, replacement and failed replacement passed"
