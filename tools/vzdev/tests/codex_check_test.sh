#!/usr/bin/env bash
# vzdev codex-check against the fake agent: ok with its digest as the pin,
# unsupportedBinary and a failure status with another pin.
set -euo pipefail
vzdev=$1
fake=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.codex"
printf '{"config":{"mcp_servers":{}}}' >"$work/home/.codex/fake-scenario.json"
pin=$(sha256sum "$fake" | cut -c1-64)
sandbox=()
bwrap --dev-bind / / --cap-drop ALL true 2>/dev/null || sandbox=(--no-sandbox)
export HOME="$work/home"
out=$("$vzdev" codex-check --agent "$fake" --pin "$pin" --home "$work/home" "${sandbox[@]}")
[ "$out" = '{"result":"ok"}' ] || { echo "unexpected: $out" >&2; exit 1; }
status=0
out=$("$vzdev" codex-check --agent "$fake" --pin "$(printf '0%.0s' $(seq 64))" --home "$work/home" "${sandbox[@]}") ||
  status=$?
[ "$out" = unsupportedBinary ] || { echo "unexpected: $out" >&2; exit 1; }
[ "$status" -ne 0 ] || { echo "a wrong pin exited with 0" >&2; exit 1; }
