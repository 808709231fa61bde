# Sourced by bench/run: the archive discovery (vzdev discover, the
# application's own code in vzdev-scan) on a Documents folder of 10,000
# entries with one invoice archive of 2,000 PDFs of the provider, beside
# find listing the same tree and sha256sum of the twelve files the
# discovery samples; then the start-up pass over 100 stored items on the
# same tree.
usage=$("$vzdev" 2>&1 || true)
if [[ "$usage" != *"vzdev discover"* ]]; then
  echo "== archive discovery: skipped (vzdev built without the application) =="
  return 0
fi

discovery_home="$work/discovery-home"
documents="$discovery_home/Documents"
mkdir -p "$documents/Rechnungen/GitHub"
# 100 project folders of 79 files, the archive folder and its 2,000 PDFs.
for folder in $(seq -w 0 99); do
  mkdir "$documents/Projekt $folder"
  (cd "$documents/Projekt $folder" && touch $(seq -f 'notiz-%02g.txt' 1 79))
done
for i in $(seq -w 1 2000); do
  head -c 65536 /dev/urandom >"$documents/Rechnungen/GitHub/2024-01-01 - GitHub - $i.pdf"
done
head -c 65536 /dev/urandom >"$work/discovery-invoice.pdf"
discovery_digest=$(sha256sum "$work/discovery-invoice.pdf" | cut -c1-64)
entries=$(find "$documents" -not -path '*/.*' | wc -l)
echo "== archive discovery, $entries entries, 2,000 PDFs in the archive folder (median of $runs) =="

discover_once() {
  "$vzdev" discover "$discovery_home" "2024-03-05 - GitHub - Copilot.pdf" "$discovery_digest" |
    sed -E 's/.*"seconds":([0-9.eE+-]+).*/\1/' | awk '{ printf "%.6f", $1 }'
}
discover_once >/dev/null
discovery_times=()
for _ in $(seq "$runs"); do discovery_times+=("$(discover_once)"); done
t_discover=$(printf '%s\n' "${discovery_times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.4f", a[int((NR+1)/2)]}')
sampled=()
while IFS= read -r file; do sampled+=("$file"); done < <(ls "$documents/Rechnungen/GitHub" | sort | head -n 12)
discovery_reference() {
  find "$documents" -not -path '*/.*' | wc -l
  (cd "$documents/Rechnungen/GitHub" && sha256sum "${sampled[@]}")
}
t_reference=$(median_seconds discovery_reference)
report "ArchiveDestinationDiscovery" "$t_discover" "find + 12 x sha256sum" "$t_reference"
"$vzdev" discover "$discovery_home" "2024-03-05 - GitHub - Copilot.pdf" "$discovery_digest"
echo "goal: at most 2 times the reference's time"

echo "== start-up pass over 100 stored items on that tree =="
pass_once() {
  rm -rf "$work/discovery-data"
  "$vzdev" discover --pass "$discovery_home" "$work/discovery-data" 100
}
pass_once
rm -rf "$work/discovery-data" "$discovery_home" "$work/discovery-invoice.pdf"
