# Sourced by bench/run: the compression engine's public entry through
# vzdev compress, on a 50-page scan with no usable tool (the native raster
# candidate wins) and on a 20-page photo document with the real Ghostscript.
# The references in the same run: vzdev raster and a bare gs with the
# planned argv on the same files (the tool time), and pdftoppm -r 144 of
# source and output (the rendering the validation does). The engine's
# overhead is its total time minus the time its candidates took to
# generate, set against that rendering. Then --repeat 2: the second run in
# one process takes its candidate from the cache and spends no tool time.
echo "== compression: vzdev compress against its tools and the validation's rendering (median of $runs) =="
comp_dir="$work/compression"
mkdir -p "$comp_dir/pages" "$comp_dir/cache"
chmod 700 "$comp_dir/cache"
comp_tests="$here/tools/vzdev/tests"

# The seconds the candidates spent generating, from --observe's lines.
generation_seconds() { jq -s '[.[].observations[] | select(.stage == "generation") | .seconds] | add // 0'; }
comp_clear() { rm -rf "$comp_dir/out" "$comp_dir/ppm" "$comp_dir/ref.pdf"; mkdir "$comp_dir/ppm"; }

# One document: total, generation and overhead medians, the rendering of
# source and output, and the tool reference given as a command.
compression_case() { # label source reference_label compress-options... -- reference-command...
  local label=$1 source=$2 reference_label=$3 options=() totals=() generations=() overheads=() references=()
  local renderings=() pair_ratios=() start end json
  shift 3
  while [ "$1" != "--" ]; do options+=("$1"); shift; done
  shift
  comp_clear
  env XDG_CACHE_HOME="$comp_dir/cache" "$vzdev" compress "$source" "$comp_dir/out" "${options[@]}" >/dev/null
  # The engine, its tool reference and the rendering of source and output
  # run in turn, so that a machine whose speed drifts moves all three.
  for _ in $(seq "$runs"); do
    comp_clear
    start=$(date +%s%N)
    json=$(env XDG_CACHE_HOME="$comp_dir/cache" "$vzdev" compress "$source" "$comp_dir/out" --observe "${options[@]}")
    end=$(date +%s%N)
    totals+=("$(awk -v t="$((end - start))" 'BEGIN { printf "%.6f", t / 1e9 }')")
    generations+=("$(generation_seconds <<<"$json")")
    overheads+=("$(awk -v a="${totals[-1]}" -v b="${generations[-1]}" 'BEGIN { printf "%.6f", a - b }')")
    cp "$(jq -r .fileURL <<<"$json" | sed 's|^file://||')" "$comp_dir/result.pdf"
    comp_clear
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    references+=("$(awk -v t="$((end - start))" 'BEGIN { printf "%.6f", t / 1e9 }')")
    comp_clear
    start=$(date +%s%N)
    pdftoppm -r 144 "$source" "$comp_dir/ppm/s" && pdftoppm -r 144 "$comp_dir/result.pdf" "$comp_dir/ppm/o"
    end=$(date +%s%N)
    renderings+=("$(awk -v t="$((end - start))" 'BEGIN { printf "%.6f", t / 1e9 }')")
    pair_ratios+=("$(awk -v a="${overheads[-1]}" -v b="${renderings[-1]}" 'BEGIN { printf "%.4f", a / b }')")
  done
  local strategy total generation overhead reference rendering
  strategy=$(jq -r .usedStrategy <<<"$json")
  echo "($label: $(stat -c %s "$source") -> $(jq .sizeBytes <<<"$json") bytes, \"$strategy\")"
  total=$(printf '%s\n' "${totals[@]}" | median)
  generation=$(printf '%s\n' "${generations[@]}" | median)
  overhead=$(printf '%s\n' "${overheads[@]}" | median)
  reference=$(printf '%s\n' "${references[@]}" | median)
  rendering=$(printf '%s\n' "${renderings[@]}" | median)
  report "vzdev compress total" "$total" "$reference_label" "$reference"
  report "  its candidates' generation" "$generation" "$reference_label" "$reference"
  report "  engine overhead (total - gen.)" "$overhead" "pdftoppm -r 144 src + out" "$rendering"
  echo "  (overhead / rendering run by run: median $(printf '%s\n' "${pair_ratios[@]}" | median), runs ${pair_ratios[*]})"
}

if ! command -v img2pdf >/dev/null || ! command -v jq >/dev/null; then
  echo "img2pdf or jq is missing (scripts/install-deps installs them): skipped"
else
  # A typed letter as an office scanner keeps it: 20-point lines at 150 DPI,
  # grey JPEG (the engine's own raster of it passes the visual check).
  {
    echo "%!PS"
    echo "/Helvetica findfont 20 scalefont setfont"
    for page in $(seq 50); do
      y=780
      echo "72 800 moveto (Rechnung 2024-$page, Seite $page von 50) show"
      for line in $(seq 20); do
        y=$((y - 34))
        echo "72 $y moveto (Position $line: $((page * line)),00 EUR) show"
      done
      echo "showpage"
    done
  } >"$comp_dir/scan.ps"
  gs -q -dNOPAUSE -dBATCH -dSAFER -r150 -sDEVICE=jpeggray -dJPEGQ=85 -sOutputFile="$comp_dir/pages/p%03d.jpg" \
    "$comp_dir/scan.ps"
  # Without an Info creation date, so that the native candidate is planned.
  img2pdf --nodate "$comp_dir"/pages/p*.jpg -o "$comp_dir/scan.pdf"
  raster_plan=$("$vzdev" plan "$comp_dir/scan.pdf" | jq -c '[.[] | select((.execution | type) == "object" and .execution.kind == "raster")][0].execution')
  compression_case "50-page scan, no tools" "$comp_dir/scan.pdf" "vzdev raster (planned)" --no-tools -- \
    "$vzdev" raster "$comp_dir/scan.pdf" "$comp_dir/ref.pdf" --dpi "$(jq .dpi <<<"$raster_plan")" \
    --quality "$(jq .jpegQuality <<<"$raster_plan")"

  python3 "$comp_tests/photo_pdf.py" "$comp_dir/photos.pdf" 20
  mapfile -t gs_argv < <("$vzdev" plan "$comp_dir/photos.pdf" | jq -r '.[0].argv[]')
  compression_case "20-page photos, gs $(gs --version)" "$comp_dir/photos.pdf" "gs with the planned argv" -- \
    "${gs_argv[0]}" "-sOutputFile=$comp_dir/ref.pdf" "${gs_argv[@]:1}" "$comp_dir/photos.pdf"
  echo "goal: engine overhead at most 2 times the rendering"

  echo "== compression: --repeat 2 in one process, 20-page photos =="
  comp_clear
  repeat_json=$(env XDG_CACHE_HOME="$comp_dir/cache" "$vzdev" compress "$comp_dir/photos.pdf" "$comp_dir/out" \
    --observe --repeat 2)
  echo "(generation seconds: first run $(sed -n 1p <<<"$repeat_json" | generation_seconds), second run" \
    "$(sed -n 2p <<<"$repeat_json" | generation_seconds))"
  echo "goal: the second run spends no tool time"
fi
rm -rf "$comp_dir"
