# The tool runner against outside references. Sourced by bench/run ($vzdev,
# $work, $runs, median_seconds, report, ratio).
#  - A lease capture hashes the executable once through its descriptor (the
#    digest a planner recorded is given, as in the engine) and then starts
#    it: compared with openssl and sha256sum over the same file, plus one
#    plain start through the runner.
#  - 1 GiB on standard output through the runner, which keeps the last
#    262,144 bytes, against head | tail doing the same.

echo "== lease capture of the PDF tools (median of $runs) =="
for tool in /usr/local/bin/gs /usr/bin/mutool; do
  [ -x "$tool" ] || { echo "$tool missing, skipped"; continue; }
  case "$tool" in */gs) probe=--version ;; *) probe=-v ;; esac
  digest=$(sha256sum "$tool" | cut -c1-64)
  size=$(stat -c %s "$tool")
  t_lease=$(median_seconds "$vzdev" tool run --lease --digest "$digest" -- "$tool" "$probe")
  t_start=$(median_seconds "$vzdev" tool run -- "$tool" "$probe")
  t_ssl=$(median_seconds openssl dgst -sha256 "$tool")
  t_sum=$(median_seconds sha256sum "$tool")
  label="lease $(basename "$tool") ($((size / 1000000)) MB)"
  report "$label" "$t_lease" "openssl dgst -sha256" "$t_ssl"
  report "$label" "$t_lease" "sha256sum" "$t_sum"
  report "$label" "$t_lease" "openssl + one start" "$(awk -v a="$t_ssl" -v b="$t_start" 'BEGIN { printf "%.3f", a + b }')"
done
echo "goal: a lease capture at most 1.1 times openssl plus one start"

echo "== 1 GiB on standard output, last 262,144 bytes kept (median of $runs) =="
pdf_tools_tail() { head -c 1073741824 /dev/zero | tail -c 262144; }
t_run=$(median_seconds "$vzdev" tool run -- /usr/bin/head -c 1073741824 /dev/zero)
t_tail=$(median_seconds pdf_tools_tail)
report "vzdev tool run (1 GiB stdout)" "$t_run" "head | tail -c 262144" "$t_tail"
echo "goal: at most 1.2 times head | tail"

echo "== tool discovery and the first bind of Ghostscript (median of $runs) =="
pdf_tools_probes() { /usr/local/bin/gs --version >/dev/null; /usr/local/bin/gs -h >/dev/null; /usr/bin/mutool -v >/dev/null 2>&1; }
pdf_tools_gs_bind_reference() { sha256sum /usr/local/bin/gs >/dev/null; /usr/local/bin/gs --version >/dev/null; /usr/local/bin/gs -h >/dev/null; }
t_discover=$(median_seconds env -i PATH=/usr/local/bin:/usr/bin "$vzdev" tools)
t_probes=$(median_seconds pdf_tools_probes)
report "vzdev tools (discover)" "$t_discover" "gs --version, gs -h, mutool -v" "$t_probes"
echo "goal: at most 1.2 times the three probes plus 25 ms per probe ($(awk -v a="$t_probes" 'BEGIN { printf "%.3f", 1.2 * a + 0.075 }') s)"
t_bind=$(median_seconds env -i PATH=/usr/local/bin:/usr/bin "$vzdev" tools --bind ghostscript)
t_bind_reference=$(median_seconds pdf_tools_gs_bind_reference)
# The bind run also discovers; its own share is the difference.
report "first bind of gs (less discovery)" "$(awk -v a="$t_bind" -v b="$t_discover" 'BEGIN { printf "%.3f", a - b }')" \
  "sha256sum gs + gs --version + gs -h" "$t_bind_reference"
echo "goal: at most 1.3 times sha256sum plus the probes"

# A tool that dies on SIGTERM, stopped at its deadline: the stop takes the
# first 0.1 s after SIGTERM at most, never the second a group that outlives
# its leader is given (the tests tell only that second apart).
echo "== a tool stopped at its deadline of 0.5 s (median of $runs) =="
pdf_tools_stopped() { "$vzdev" tool run --timeout 0.5 -- /bin/sleep 60 || true; }
pdf_tools_timeout() { timeout 0.5 sleep 60 || true; }
t_stopped=$(median_seconds pdf_tools_stopped)
t_true=$(median_seconds "$vzdev" tool run -- /bin/true)
t_timeout=$(median_seconds pdf_tools_timeout)
report "tool stopped (less one start)" "$(awk -v a="$t_stopped" -v b="$t_true" 'BEGIN { printf "%.3f", a - b }')" \
  "timeout 0.5 sleep 60" "$t_timeout"
echo "goal: at most 0.1 s more than timeout ($(awk -v a="$t_timeout" 'BEGIN { printf "%.3f", a + 0.1 }') s)"
