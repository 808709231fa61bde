# Sourced by bench/run: the compression engine's size and fidelity against
# the outside tools, on the same files in the same run.
#
# The corpus: 12 documents written by compression-corpus.py (three each of
# text only, photos with text, 300-DPI scans, and tagged documents with
# links and outlines), or every PDF in BENCH_COMPRESSION_DIR when set, so
# that files nobody here wrote are measured without entering the
# repository. Per document: the engine (`vzdev compress`, automatic),
# `gs -dPDFSETTINGS=/ebook` and `/printer` (the first gs on PATH), and
# `qpdf --recompress-flate --object-streams=generate --optimize-images`.
# Every output is checked against the original with poppler-utils alone:
# the page count (pdfinfo), the words (pdftotext split at whitespace), and
# 72-DPI gray renders (pdftoppm) of equal size whose every page stays within
# a root-mean-square difference of 0.05 of full scale at the best of the
# whole-pixel offsets up to two pixels each way (the pages compared at a
# shift are listed after the table). An engine result that kept the
# original is the source's bytes and is counted apart.
#
# The best valid outside ratio of a document is the smallest ratio among
# the passing outside outputs, and 1.0 when none passes or none is smaller
# (a larger file is one nobody would keep, so the original's 1.0 stands).
compression_fidelity() {
  local dir="$work/compression-fidelity" corpus kind name
  mkdir -p "$dir/cache"
  chmod 700 "$dir/cache"
  if [ -n "${BENCH_COMPRESSION_DIR:-}" ]; then
    corpus=$BENCH_COMPRESSION_DIR
  else
    corpus="$dir/corpus"
    python3 "$here/bench/run.d/compression-corpus.py" "$corpus"
  fi
  local files=("$corpus"/*.pdf)
  if [ ! -e "${files[0]}" ]; then
    echo "== compression size and fidelity: skipped (no PDF in $corpus) =="
    return 0
  fi

  # The words of a PDF, one a line.
  cf_words() { pdftotext -q -enc UTF-8 "$1" - 2>/dev/null | tr -s '[:space:]' '\n' | sed '/^$/d'; }
  cf_pages() { pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }'; }
  # The width, height and header length of a PGM file written by pdftoppm
  # (no comments in its header).
  cf_pgm() { # file
    local size width height
    size=$(stat -c %s "$1")
    read -r width height < <(head -c 64 "$1" | tr '\n' ' ' | awk '{ print $2, $3 }')
    echo "$width $height $(( size - width * height ))"
  }
  # Root-mean-square difference of two PGM files of equal size, as a
  # fraction of full scale, with pixel (x, y) of A set against (x + dx,
  # y + dy) of B over the pixels both have. cmp -l lists the differing
  # bytes (1-based position, values in octal) of A against B skipped by the
  # shift; the pairs that run round a row's end are no partners.
  cf_rms() { # a b dx dy
    local dx=$3 dy=$4 width height header offset skip_a skip_b
    read -r width height header < <(cf_pgm "$1")
    offset=$(( dy * width + dx ))
    skip_a=$(( offset < 0 ? -offset : 0 ))
    skip_b=$(( offset > 0 ? offset : 0 ))
    { cmp -l -i "$(( header + skip_a )):$(( header + skip_b ))" -n "$(( width * height - skip_a - skip_b ))" \
        "$1" "$2" || true; } |
      awk -v w="$width" -v h="$height" -v dx="$dx" -v dy="$dy" -v from="$skip_a" '
        BEGIN { for (i = 0; i < 256; i++) value[sprintf("%o", i)] = i }
        { x = (from + $1 - 1) % w + dx; if (x < 0 || x >= w) next
          d = value[$2] - value[$3]; sum += d * d }
        END { n = (w - (dx < 0 ? -dx : dx)) * (h - (dy < 0 ? -dy : dy))
              printf "%.5f", (n > 0) ? sqrt(sum / n) / 255 : 1 }'
  }
  # The whole-pixel offsets of up to two pixels each way, "dx dy", by
  # distance: the unshifted first, then the nearer before the farther.
  local cf_offsets=("0 0" "-1 0" "1 0" "0 -1" "0 1" "-1 -1" "1 -1" "-1 1" "1 1"
          "-2 0" "2 0" "0 -2" "0 2" "-2 -1" "2 -1" "-2 1" "2 1" "-1 -2" "1 -2" "-1 2" "1 2"
          "-2 -2" "2 -2" "-2 2" "2 2")
  # The smallest of cf_rms over cf_offsets, as "rms dx dy unshifted-rms";
  # a tie keeps the smaller shift. A renderer may place a page's content a
  # row or column away from another's (an image a hair off the page's
  # origin moves the whole rendering), which is no difference a reader
  # sees.
  cf_best_rms() { # a b
    local best="" unshifted="" rms dx dy offset
    for offset in "${cf_offsets[@]}"; do
      read -r dx dy <<<"$offset"
      rms=$(cf_rms "$1" "$2" "$dx" "$dy")
      [ -n "$unshifted" ] || unshifted=$rms
      if [ -z "$best" ] || awk -v r="$rms" -v b="${best%% *}" 'BEGIN { exit !(r < b) }'; then
        best="$rms $dx $dy"
      fi
      [ "${best%% *}" = 0.00000 ] && { echo "$best $unshifted"; return; }
    done
    echo "$best $unshifted"
  }
  # pass or fail, with the first reason on stderr's place in the report.
  # Every page is compared at its best offset; a page compared at a shift
  # is noted in $dir/shifts with its unshifted difference beside it.
  cf_check() { # original output tag
    local original=$1 output=$2 tag=$3 page a b rms dx dy unshifted
    [ -s "$output" ] || { echo "fail:missing"; return; }
    [ "$(cf_pages "$original")" = "$(cf_pages "$output")" ] || { echo "fail:pages"; return; }
    cmp -s <(cf_words "$original") <(cf_words "$output") || { echo "fail:words"; return; }
    rm -rf "$dir/render/$tag"
    mkdir -p "$dir/render/$tag/a" "$dir/render/$tag/b"
    pdftoppm -q -r 72 -gray "$original" "$dir/render/$tag/a/p" 2>/dev/null || { echo "fail:render"; return; }
    pdftoppm -q -r 72 -gray "$output" "$dir/render/$tag/b/p" 2>/dev/null || { echo "fail:render"; return; }
    for a in "$dir/render/$tag/a"/*.pgm; do
      b="$dir/render/$tag/b/$(basename "$a")"
      [ -e "$b" ] && [ "$(head -c 20 "$a" | head -n 2)" = "$(head -c 20 "$b" | head -n 2)" ] &&
        [ "$(stat -c %s "$a")" = "$(stat -c %s "$b")" ] || { echo "fail:pixelsize"; return; }
      read -r rms dx dy unshifted < <(cf_best_rms "$a" "$b")
      page=$(basename "$a" .pgm)
      page=$((10#${page#p-}))
      if [ "$dx $dy" != "0 0" ]; then
        printf '  %-22s page %-3s rms %s at dx=%s dy=%s, unshifted %s\n' "$tag" "$page" "$rms" "$dx" "$dy" \
          "$unshifted" >>"$dir/shifts"
      fi
      awk -v r="$rms" 'BEGIN { exit !(r <= 0.05) }' || { echo "fail:rms=$rms@$dx,$dy"; return; }
    done
    rm -rf "$dir/render/$tag"
    echo pass
  }
  cf_now() { date +%s%N; }
  cf_seconds() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }
  cf_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
  # The true median (the mean of the two middle values for an even count).
  cf_median() {
    sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) { print "-"; exit }
      if (NR % 2) printf "%.3f", a[(NR + 1) / 2]; else printf "%.3f", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
  }

  echo "== compression size and fidelity: ${#files[@]} PDFs from $corpus (engine automatic; gs $(gs --version) /ebook, /printer; $(qpdf --version | head -n 1)) =="
  printf '%-22s %10s  %-24s %-24s %-24s %-24s %s\n' document bytes "engine" "gs /ebook" "gs /printer" "qpdf" "best outside"
  local engine_ratios=() best_ratios=() scan_engine=() scan_best=() born_engine=() born_best=()
  local engine_failures=0 engine_kept=0 engine_errors=0 t_engine=0 t_ebook=0 smaller_outside=()
  local original size start end out json file kept result ratio best tool t cell cells
  for original in "${files[@]}"; do
    name=$(basename "$original" .pdf)
    size=$(stat -c %s "$original")
    out="$dir/out/$name"
    rm -rf "$out"
    mkdir -p "$out/engine"
    cells=()

    # The engine: one new file in its output folder, described as JSON.
    start=$(cf_now)
    json=$(XDG_CACHE_HOME="$dir/cache" "$vzdev" compress "$original" "$out/engine" --mode automatic 2>"$out/engine.err") ||
      json=""
    end=$(cf_now)
    t=$(( end - start )); t_engine=$(( t_engine + t ))
    file=$(find "$out/engine" -maxdepth 1 -name '*-compressed.pdf' | head -n 1)
    kept=$(sed -nE 's/.*"keptOriginal": *(true|false).*/\1/p' <<<"$json")
    if [ -z "$json" ] || [ -z "$file" ]; then
      result="error"; ratio=1.000; engine_errors=$(( engine_errors + 1 ))
    elif [ "$kept" = true ]; then
      cmp -s "$file" "$original" && result="kept" || { result="fail:kept-differs"; engine_failures=$(( engine_failures + 1 )); }
      ratio=1.000; engine_kept=$(( engine_kept + 1 ))
    else
      result=$(cf_check "$original" "$file" "$name-engine")
      ratio=$(cf_ratio "$(stat -c %s "$file")" "$size")
      [ "$result" = pass ] || engine_failures=$(( engine_failures + 1 ))
    fi
    cells+=("$(printf '%s %s %ss' "$ratio" "$result" "$(cf_seconds "$t")")")
    engine_ratios+=("$ratio")

    # The outside tools, each output checked the same way.
    best=1.000
    for tool in ebook printer qpdf; do
      start=$(cf_now)
      if [ "$tool" = qpdf ]; then
        qpdf --recompress-flate --object-streams=generate --optimize-images "$original" "$out/$tool.pdf" \
          >/dev/null 2>&1 || [ $? -eq 3 ]
      else
        gs -sDEVICE=pdfwrite -dPDFSETTINGS=/$tool -dNOPAUSE -dBATCH -dSAFER -sOutputFile="$out/$tool.pdf" "$original" \
          >/dev/null 2>&1
      fi || rm -f "$out/$tool.pdf"
      end=$(cf_now)
      t=$(( end - start ))
      [ "$tool" = ebook ] && t_ebook=$(( t_ebook + t ))
      result=$(cf_check "$original" "$out/$tool.pdf" "$name-$tool")
      if [ -s "$out/$tool.pdf" ]; then ratio=$(cf_ratio "$(stat -c %s "$out/$tool.pdf")" "$size"); else ratio="-"; fi
      cells+=("$(printf '%s %s %ss' "$ratio" "$result" "$(cf_seconds "$t")")")
      if [ "$result" = pass ] && awk -v r="$ratio" -v b="$best" 'BEGIN { exit !(r < b) }'; then best=$ratio; fi
      if [ "$result" = pass ] && awk -v r="$ratio" -v e="${engine_ratios[-1]}" 'BEGIN { exit !(r < e) }'; then
        smaller_outside+=("$name: $tool $ratio < engine ${engine_ratios[-1]}")
      fi
    done
    best_ratios+=("$best")
    case "$name" in
      scan*) scan_engine+=("${engine_ratios[-1]}"); scan_best+=("$best") ;;
      *) born_engine+=("${engine_ratios[-1]}"); born_best+=("$best") ;;
    esac
    printf '%-22s %10s  %-24s %-24s %-24s %-24s %s\n' "$name" "$size" "${cells[@]}" "$best"
  done

  local m_engine m_best
  m_engine=$(printf '%s\n' "${engine_ratios[@]}" | cf_median)
  m_best=$(printf '%s\n' "${best_ratios[@]}" | cf_median)
  echo "median size ratio, corpus:        engine $m_engine   best valid outside $m_best"
  if [ -z "${BENCH_COMPRESSION_DIR:-}" ]; then
    echo "median size ratio, scans:         engine $(printf '%s\n' "${scan_engine[@]}" | cf_median)   best valid outside $(printf '%s\n' "${scan_best[@]}" | cf_median)"
    echo "median size ratio, born-digital:  engine $(printf '%s\n' "${born_engine[@]}" | cf_median)   best valid outside $(printf '%s\n' "${born_best[@]}" | cf_median)"
  fi
  if [ -s "$dir/shifts" ]; then
    echo "pages compared at a shift (the best offset of the output's rendering):"
    cat "$dir/shifts"
  fi
  echo "engine: $engine_kept kept the original, $engine_errors errors, $engine_failures accepted outputs failed the check"
  report "engine total wall time" "$(cf_seconds "$t_engine")" "gs /ebook total" "$(cf_seconds "$t_ebook")"
  if [ "${#smaller_outside[@]}" -gt 0 ]; then
    echo "outside outputs smaller than the engine's that also passed:"
    printf '  %s\n' "${smaller_outside[@]}"
  fi
  echo "goals: engine median ratio below the best valid outside median ($m_engine < $m_best:" \
    "$(awk -v a="$m_engine" -v b="$m_best" 'BEGIN { print (a < b) ? "met" : "missed" }')); no accepted engine output fails" \
    "($engine_failures: $([ "$engine_failures" = 0 ] && echo met || echo missed)); engine wall time at most 3 times gs /ebook's" \
    "($(ratio "$t_engine" "$t_ebook"): $(awk -v a="$t_engine" -v b="$t_ebook" 'BEGIN { print (a <= 3 * b) ? "met" : "missed" }'))"
  rm -rf "$dir"
}

if [[ "$vzdev_usage" == *"vzdev compress"* ]]; then
  compression_fidelity
else
  echo "== compression size and fidelity: skipped (this vzdev has no compress command) =="
fi
