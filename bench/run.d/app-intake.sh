# Sourced by bench/run: the application itself, its window open under Xvfb,
# watching an inbox folder into which 2,000 PDFs (distinct copies of the
# fixture invoices) are dropped at once; the time from the drop until the
# library holds every one of them as read, against `vzdev scan
# --until-settled` taking in the same files dropped the same way. Both runs
# start from a library that already watches the empty folder.
#
# The application spreads a large batch over passes two seconds apart (a
# pass takes in at most 20 files; a pass that held files back schedules the
# settle follow-up two seconds later), while --until-settled runs the next
# pass at once when files were only held back. That prescribed waiting is
# printed beside the ratio, and the ratio once more without it.
app_binary="$build/apps/vaderuzuze/vaderuzuze"
app_fixtures=${VZ_FIXTURES:-$here/../shared/fixtures}
app_sources=("$app_fixtures"/invoices/*.pdf)
app_files=${APP_INTAKE_FILES:-2000}
usage=$("$vzdev" 2>&1 || true)
if [[ "$usage" != *"vzdev scan"* ]] || ! command -v xvfb-run >/dev/null || [ ! -e "${app_sources[0]}" ]; then
  echo "== app intake: skipped (vzdev without the application, no xvfb-run, or no fixtures in $app_fixtures/invoices) =="
  return 0
fi
cmake --build "$build" --target vaderuzuze >/dev/null

echo "== app intake: $app_files PDFs dropped into a watched folder, window open under Xvfb, until every one is read =="
mkdir -p "$work/app-drop"
for i in $(seq "$app_files"); do
  source_pdf=${app_sources[$(( (i - 1) % ${#app_sources[@]} ))]}
  { cat "$source_pdf"; printf '\n%% copy %d\n' "$i"; } >"$work/app-drop/rechnung-$i.pdf"
done

# A fresh home with a library that watches the empty inbox (its baseline is
# recorded), as after the user added the folder in the settings screen.
app_prepare() {
  rm -rf "$work/app-home" "$work/app-inbox"
  mkdir -p "$work/app-home/data/Vaderuzuze" "$work/app-home/config" "$work/app-home/runtime" "$work/app-inbox"
  chmod 700 "$work/app-home/runtime"
  "$vzdev" scan --data "$work/app-home/data/Vaderuzuze" --inbox "$work/app-inbox" >/dev/null
}
app_library="$work/app-home/data/Vaderuzuze/library.sqlite"
# Items the intake has read: every state but waiting, and waiting items
# whose reading failed (those are done too).
app_read_count() {
  sqlite3 -readonly "$app_library" ".timeout 5000" \
    "SELECT count(*) FROM library_items WHERE state != 'waiting' OR CAST(payload AS TEXT) LIKE '%\"reason\":\"Nicht gelesen:%'" \
    2>/dev/null || echo 0
}
now_ns() { date +%s%N; }

# Headless: drop, then scan until settled.
app_prepare
start=$(now_ns)
cp "$work/app-drop"/*.pdf "$work/app-inbox/"
/usr/bin/time -f '%U %S' -o "$work/app-headless-cpu" \
  "$vzdev" scan --data "$work/app-home/data/Vaderuzuze" --inbox "$work/app-inbox" --until-settled >/dev/null
headless_cpu=$(awk '{ printf "%.1f", $1 + $2 }' "$work/app-headless-cpu")
t_headless=$(awk -v n="$(( $(now_ns) - start ))" 'BEGIN { printf "%.3f", n / 1e9 }')
headless_read=$(app_read_count)

# The application: started under Xvfb with its window, watching once its
# observer holds an inotify descriptor; then the drop.
app_prepare
(
  export HOME="$work/app-home" XDG_DATA_HOME="$work/app-home/data" XDG_CONFIG_HOME="$work/app-home/config" \
    XDG_RUNTIME_DIR="$work/app-home/runtime" QT_QPA_PLATFORM=xcb
  exec xvfb-run -a -s "-screen 0 1280x800x24" \
    bash -c 'echo $$ >"$0/app.pid"; exec "$1"' "$work/app-home" "$app_binary"
) >"$work/app-home/app.log" 2>&1 &
app_wrapper=$!
app_pid=""
for _ in $(seq 300); do
  [ -s "$work/app-home/app.pid" ] && app_pid=$(cat "$work/app-home/app.pid")
  if [ -n "$app_pid" ] && ls -l "/proc/$app_pid/fd" 2>/dev/null | grep -q inotify; then break; fi
  sleep 0.1
done
if [ -z "$app_pid" ] || ! kill -0 "$app_pid" 2>/dev/null; then
  echo "skipped: the application did not start (see below)"
  cat "$work/app-home/app.log"
  wait "$app_wrapper" 2>/dev/null || true
  return 0
fi
sleep 1  # the first full pass over the empty folder ends
# APP_INTAKE_PERF=FILE records where the application's own threads spend
# their processor time during the intake (perf report -i FILE).
app_perf=""
if [ -n "${APP_INTAKE_PERF:-}" ] && command -v perf >/dev/null; then
  perf record -q -F 499 -g -p "$app_pid" -o "$APP_INTAKE_PERF" >/dev/null 2>&1 &
  app_perf=$!
fi
start=$(now_ns)
cp "$work/app-drop"/*.pdf "$work/app-inbox/"
app_deadline=$(( $(now_ns) + 1800 * 1000000000 ))
while [ "$(app_read_count)" -lt "$app_files" ] && [ "$(now_ns)" -lt "$app_deadline" ]; do sleep 0.25; done
t_app=$(awk -v n="$(( $(now_ns) - start ))" 'BEGIN { printf "%.3f", n / 1e9 }')
app_read=$(app_read_count)
app_peak_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$app_pid/status")
app_cpu=$(awk '{ printf "%.1f", ($14 + $15) / 100 }' "/proc/$app_pid/stat")
# The window's own thread (the coordinator's steps, the screens' rendering
# and painting): what the headless run does not have is spent there.
app_main_cpu=$(awk '{ printf "%.1f", ($14 + $15) / 100 }' "/proc/$app_pid/task/$app_pid/stat")
[ -n "$app_perf" ] && { kill -INT "$app_perf"; wait "$app_perf" 2>/dev/null || true; }
kill -TERM "$app_pid" 2>/dev/null || true
wait "$app_wrapper" 2>/dev/null || true

# A pass takes in at most 20 files; every pass but the last held files back
# and waits two seconds before the next, and so does the first pass, which
# saw every file still settling.
app_waits=$(( (app_files + 19) / 20 ))
app_waiting_s=$(( app_waits * 2 ))
echo "read: application $app_read of $app_files, vzdev $headless_read of $app_files"
report "application, window open" "$t_app" "vzdev scan --until-settled" "$t_headless"
report "application less settle waits" \
  "$(awk -v a="$t_app" -v w="$app_waiting_s" 'BEGIN { printf "%.3f", a - w }')" \
  "vzdev scan --until-settled" "$t_headless"
echo "($app_waits settle follow-ups of 2 s = $app_waiting_s s prescribed; application CPU time ${app_cpu} s, its main thread ${app_main_cpu} s)"
echo "vzdev CPU time ${headless_cpu} s"
echo "application peak RSS: $((app_peak_kib / 1024)) MiB"
echo "goal: at most 1.2 times vzdev scan --until-settled"
rm -rf "$work/app-home" "$work/app-inbox" "$work/app-drop"
