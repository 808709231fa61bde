# The private workspace's inventory and sweep against outside references on
# the same tree. Sourced by bench/run ($vzdev, $work, $runs, timed_median,
# median_seconds, report).
#  - A root with 256 inactive run folders of 8 candidates each (4 KiB).
#  - vzdev workspace inspect against find listing the same two levels.
#  - vzdev workspace sweep --limit 0 (everything goes) against rm -r, each on
#    a fresh copy of the tree made before the timed run.

echo "== workspace: 256 run folders of 8 candidates (median of $runs) =="
workspace_template="$work/workspace-template"
mkdir -m 700 "$workspace_template"
for _ in $(seq 256); do
  run="$workspace_template/.duzad-pdf-$(tr a-f A-F </proc/sys/kernel/random/uuid)"
  mkdir -m 700 "$run"
  { printf 'Duzad-PDF-Owned-v1\n'; head -c 32 /dev/urandom; head -c 8 /dev/zero; } >"$run/.duzad-owner-v1"
  for index in 1 2 3 4 5 6 7 8; do head -c 4096 /dev/zero >"$run/candidate-$index.pdf"; done
  chmod 600 "$run"/.duzad-owner-v1 "$run"/*.pdf
done
workspace_copy="$work/workspace-copy"
workspace_fresh_copy() { rm -rf "$workspace_copy"; cp -a "$workspace_template" "$workspace_copy"; }

t_inspect=$(median_seconds "$vzdev" workspace inspect "$workspace_template")
t_find=$(median_seconds find "$workspace_template" -mindepth 1 -maxdepth 2 -printf '%s\n')
report "vzdev workspace inspect" "$t_inspect" "find -maxdepth 2 -printf" "$t_find"
t_sweep=$(timed_median "$runs" 0 workspace_fresh_copy "$vzdev" workspace sweep "$workspace_copy" --limit 0)
t_rm=$(timed_median "$runs" 0 workspace_fresh_copy rm -r "$workspace_copy")
report "vzdev workspace sweep" "$t_sweep" "rm -r" "$t_rm"
echo "goal: each at most 3 times its reference"
rm -rf "$workspace_template" "$workspace_copy"

# The root on the source's volume: 1,000 cycles of resolving it, a run
# folder with one candidate and its cleanup, against 1,000 cycles of
# mktemp -d, touch and rm -r in one shell. Goal: at most 2 times.
echo "== workspace root: 1,000 cycles (median of $runs) =="
workspace_sources="$work/workspace-sources"
mkdir -m 700 "$workspace_sources"
workspace_shell_cycles() { for _ in $(seq 1000); do d=$(mktemp -d -p "$workspace_sources"); touch "$d/c.pdf"; rm -r "$d"; done; }
export XDG_CACHE_HOME="$work/workspace-cache"
t_root=$(median_seconds "$vzdev" workspace root "$workspace_sources/invoice.pdf" --cycles 1000)
unset XDG_CACHE_HOME
t_shell=$(median_seconds bash -c "$(declare -f workspace_shell_cycles); workspace_sources=$workspace_sources; workspace_shell_cycles")
report "vzdev workspace root --cycles 1000" "$t_root" "mktemp -d, touch, rm -r x1000" "$t_shell"
echo "goal: at most 2 times its reference"
rm -rf "$workspace_sources" "$work/workspace-cache"
