# Sourced by bench/run: the AI connection check (vzdev codex-check: the pin
# check twice, a discovery process and a check process, each started in the
# sandbox) with the fake agent, against hashing the executable twice with
# sha256sum plus two starts of the fake agent through the same launcher that
# end at once. Then the same with the fake agent padded to the size of the
# pinned agent (294,277,432 bytes), where hashing dominates.
fake_codex="$build/packages/codex-inference/fake-codex"
if ! cmake --build "$build" --target fake-codex >/dev/null 2>&1 || [ ! -x "$fake_codex" ]; then
  echo "== agent: skipped (fake-codex is built only with the tests) =="
  return 0
fi

agent_dir="$work/agent"
mkdir -p "$agent_dir/home/.codex"
printf '{"config":{"mcp_servers":{}}}' >"$agent_dir/home/.codex/fake-scenario.json"
if bwrap --dev-bind / / --cap-drop ALL true 2>/dev/null; then
  agent_sandbox=()
  agent_launch=(bwrap --dev-bind / / --cap-drop ALL --die-with-parent -- /usr/bin/env -u PWD)
else
  echo "(bwrap cannot run here: the agent starts without the sandbox)"
  agent_sandbox=(--no-sandbox)
  agent_launch=(/usr/bin/env -u PWD)
fi

agent_bench() { # label executable
  local agent=$1 label=$2 pin t_check t_reference
  pin=$(sha256sum "$agent" | cut -c1-64)
  t_check=$(median_seconds env HOME="$agent_dir/home" "$vzdev" codex-check --agent "$agent" --pin "$pin" \
    --home "$agent_dir/home" "${agent_sandbox[@]}")
  t_reference=$(median_seconds bash -c '
    sha256sum "$1" >/dev/null; sha256sum "$1" >/dev/null; shift
    HOME="$0" "$@" app-server --stdio </dev/null; HOME="$0" "$@" app-server --stdio </dev/null' \
    "$agent_dir/home" "$agent" "${agent_launch[@]}" "$agent")
  report "vzdev codex-check, $label" "$t_check" "2 x sha256sum + 2 starts" "$t_reference"
  HOME="$agent_dir/home" "$vzdev" codex-check --agent "$agent" --pin "$pin" --home "$agent_dir/home" "${agent_sandbox[@]}"
}

echo "== agent: connection check with the fake agent (median of $runs) =="
agent_bench "$fake_codex" "fake agent"
cp "$fake_codex" "$agent_dir/fake-codex-pinned-size"
truncate -s 294277432 "$agent_dir/fake-codex-pinned-size"
head -c 65536 /dev/urandom | dd of="$agent_dir/fake-codex-pinned-size" bs=65536 seek=4000 conv=notrunc status=none
echo "== agent: the same with an executable of the pinned agent's size (294,277,432 bytes) =="
agent_bench "$agent_dir/fake-codex-pinned-size" "pinned size"
echo "goal: at most 2 times the reference's time"
rm -rf "$agent_dir"
