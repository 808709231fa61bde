# Sourced by bench/run: the source snapshot and the validated publication
# through vzdev publish. A snapshot with its verification of a 200 MB file
# (one copying read and three verifying reads) against cp and four
# sha256sum; copyValidated of 200 MB with a validation that hashes the work
# file once against cp, sha256sum and sync; one real Ghostscript candidate
# through the executor against the same gs command from the shell.
pub_dir="$work/publication"
mkdir -p "$pub_dir/cache" "$pub_dir/Ablage"
chmod 700 "$pub_dir/cache"
head -c 200000000 /dev/urandom >"$pub_dir/source.bin"

pub_clear() { rm -f "$pub_dir/Ablage/"* "$pub_dir/copy.bin"; }

echo "== publication: snapshot and verification of 200 MB (median of $runs) =="
t_snapshot=$(timed_median "$runs" 1 pub_clear env XDG_CACHE_HOME="$pub_dir/cache" "$vzdev" publish snapshot \
  "$pub_dir/source.bin")
t_reference=$(timed_median "$runs" 1 pub_clear bash -c '
  cp "$1" "$2"; sha256sum "$1" >/dev/null; sha256sum "$1" >/dev/null; sha256sum "$1" >/dev/null
  sha256sum "$2" >/dev/null' _ "$pub_dir/source.bin" "$pub_dir/copy.bin")
report "vzdev publish snapshot" "$t_snapshot" "cp + 4 x sha256sum" "$t_reference"
echo "goal: at most 1.3 times"

echo "== publication: copyValidated of 200 MB (median of $runs) =="
t_copy=$(timed_median "$runs" 1 pub_clear env XDG_CACHE_HOME="$pub_dir/cache" "$vzdev" publish copy \
  "$pub_dir/source.bin" "$pub_dir/Ablage/copy.bin")
t_reference=$(timed_median "$runs" 1 pub_clear bash -c '
  cp "$1" "$2"; sha256sum "$2" >/dev/null; sync "$2"' _ "$pub_dir/source.bin" "$pub_dir/Ablage/copy.bin")
report "vzdev publish copy" "$t_copy" "cp + sha256sum + sync" "$t_reference"
echo "goal: at most 1.3 times"

echo "== publication: one Ghostscript candidate (median of $runs) =="
gs_options=(-q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dDownsampleColorImages=true -dColorImageResolution=100
  -dDownsampleGrayImages=true -dGrayImageResolution=100)
pub_sample=$(find "$fixtures" -name '*.pdf' -size +200k 2>/dev/null | sort | head -n 1 || true)
if [ -z "$pub_sample" ]; then
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$pub_dir/sample.pdf" \
    -c "/Helvetica findfont 20 scalefont setfont 72 700 moveto (Rechnung) show showpage" >/dev/null
  pub_sample="$pub_dir/sample.pdf"
fi
echo "(sample: $(basename "$pub_sample"), $(stat -c %s "$pub_sample") bytes)"
# The candidate's own time, as vzdev measures it around the executor (the
# discovery, binding, snapshot and publication around it are timed above).
gs_seconds=()
for _ in $(seq "$runs"); do
  pub_clear
  gs_json=$(env XDG_CACHE_HOME="$pub_dir/cache" "$vzdev" publish gs "$pub_sample" "$pub_dir/Ablage/klein.pdf" -- \
    "${gs_options[@]}")
  gs_seconds+=("$(json_number generationSeconds "$gs_json")")
done
t_gs=$(printf '%s\n' "${gs_seconds[@]}" | median)
t_reference=$(timed_median "$runs" 1 pub_clear gs "${gs_options[@]}" -sOutputFile="$pub_dir/Ablage/klein.pdf" \
  "$pub_sample")
report "executor, one gs candidate" "$t_gs" "gs from the shell" "$t_reference"
t_whole=$(timed_median "$runs" 1 pub_clear env XDG_CACHE_HOME="$pub_dir/cache" "$vzdev" publish gs \
  "$pub_sample" "$pub_dir/Ablage/klein.pdf" -- "${gs_options[@]}")
echo "(the whole vzdev publish gs, with discovery, binding, snapshot and publication: ${t_whole}s)"
echo "goal: at most 1.05 times plus 50 ms ($(awk -v r="$t_reference" 'BEGIN { printf "%.3f", r * 1.05 + 0.05 }')s)"
rm -rf "$pub_dir"
