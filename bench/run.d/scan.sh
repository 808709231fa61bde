# Sourced by bench/run: the inbox's scan passes over 1,000 new one-page
# invoices until every one is taken in (fingerprint, text layer, name
# suggestion, library writes), against sha256sum and pdftotext over the same
# files one after the other.
if [[ "$vzdev_usage" != *"vzdev scan"* ]]; then
  echo "== inbox scan: skipped (vzdev built without the application) =="
  return 0
fi

echo "== inbox scan, 1,000 new one-page invoices until all are taken in (median of $runs) =="
{
  echo "%!PS"
  for i in $(seq 1000); do
    echo "/Helvetica findfont 11 scalefont setfont"
    echo "50 780 moveto (Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen) show"
    echo "50 760 moveto (Rechnung Nr. R$((100000 + i))) show"
    echo "50 740 moveto (Rechnungsdatum: 05.03.2024) show"
    echo "50 720 moveto (Dedicated Server AX41, Maerz 2024, Betrag $i,00 EUR) show"
    echo "showpage"
  done
} >"$work/invoices.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/invoices.pdf" "$work/invoices.ps"
mkdir -p "$work/scan-inbox"
qpdf --split-pages "$work/invoices.pdf" "$work/scan-inbox/rechnung-%d.pdf"
# Older than the settle time, as files that arrived a minute ago.
touch -d '-1 min' "$work/scan-inbox"/*.pdf

# Every run starts from an empty library, so every file is new to it.
scan_until_settled() {
  rm -rf "$work/scan-data"
  "$vzdev" scan --data "$work/scan-data" --inbox "$work/scan-inbox" --until-settled
}
hash_and_text_each() {
  for file in "$work/scan-inbox"/*.pdf; do
    sha256sum "$file"
    pdftotext "$file" -
  done
}
t_vz=$(median_seconds scan_until_settled)
t_ref=$(median_seconds hash_and_text_each)
report "vzdev scan --until-settled" "$t_vz" "sha256sum + pdftotext" "$t_ref"
rm -rf "$work/scan-data"
peak=$(peak_kib "$vzdev" scan --data "$work/scan-data" --inbox "$work/scan-inbox" --until-settled)
echo "vzdev scan --until-settled peak RSS: $((peak / 1024)) MiB"
echo "goal: at most 1.5 times the reference's time (it includes one 2-s settle wait); peak RSS under 300 MiB"
