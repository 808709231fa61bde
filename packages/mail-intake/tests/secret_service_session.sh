#!/bin/sh
# Runs the Secret Service tests against a real keyring daemon in a private
# session bus, never the developer's own keyring: HOME and the XDG folders
# point into a fresh temporary folder before dbus-run-session starts, since
# the bus starts activated services with its own environment.
#
#   secret_service_session.sh <test program> [<filter of the keyring run>]
#
# Without a filter the package's keychain tests run, in a session without a
# Secret Service and in one with the keyring; with one, only the keyring
# session runs, with that filter.
# Exit 77 (skipped) when the daemon or the bus runner is missing. Inside the
# sessions every selected test must run: one that skips there has checked
# nothing, so a skip (or a filter that selects no test) fails the run.
set -eu
program=$1
keyring_filter=${2:-}

for tool in dbus-run-session gnome-keyring-daemon secret-tool dbus-send; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/vz-secret-service.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/runtime" "$root/data" "$root/config" "$root/cache"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_DATA_HOME="$root/data" \
       XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

# A bus that knows no service folder: nothing can be activated on it.
cat > "$root/bare-bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# Runs the command, shows its output and fails unless it succeeded with at
# least one test passed and none skipped.
run_every_test() {
  status=0
  "$@" >"$root/run.log" 2>&1 || status=$?
  cat "$root/run.log"
  [ "$status" -eq 0 ] || exit "$status"
  if grep -q '^\[  SKIPPED \]' "$root/run.log"; then
    echo "a test skipped inside the Secret Service session" >&2
    exit 1
  fi
  if ! grep -q '^\[  PASSED  \] [1-9]' "$root/run.log"; then
    echo "no test ran inside the Secret Service session" >&2
    exit 1
  fi
}

if [ -z "$keyring_filter" ]; then
  keyring_filter='GmailKeychainTest*'
  run_every_test env VZ_SECRET_SERVICE=none dbus-run-session --config-file="$root/bare-bus.conf" -- \
    "$program" --gtest_filter='GmailKeychainWithoutService*'
fi

run_every_test env VZ_SECRET_SERVICE=keyring VZ_SECRET_SERVICE_HOME="$root" dbus-run-session -- sh -c '
  printf "%s" "vz-test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The daemon names its new login collection the default itself; a test
  # that stored into no collection would prove nothing.
  alias=$(dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
          org.freedesktop.Secret.Service.ReadAlias string:default | sed -n "s/.*object path \"\(.*\)\"/\1/p")
  if [ -z "$alias" ] || [ "$alias" = "/" ]; then
    echo "the keyring daemon set no default collection" >&2
    exit 1
  fi
  exec "$1" --gtest_filter="$2"
' sh "$program" "$keyring_filter"
