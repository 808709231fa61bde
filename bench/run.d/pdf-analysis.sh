# The compression engine's analysis (vzdev pdfanalyze: every page scanned,
# its text read and classified, the catalog walks and the destination
# inventory) of a 100-page mixed document against pdftotext plus pdfinfo
# -box on the same file, which read the same text and boxes.
# Sourced by bench/run ($vzdev, $work, $runs, report, median_seconds).

analysis_dir="$work/pdf-analysis"
mkdir -p "$analysis_dir"
python3 - "$analysis_dir" <<'PY'
import os, sys
folder = sys.argv[1]
# Text pages, pages with one picture over the page, and pages with a
# picture beside text and rules: digital, scan and hybrid.
lines = ["<< /PageSize [595 842] >> setpagedevice", "/row 200 string def",
         "0 1 199 { row exch dup 256 mod put } for"]
for number in range(100):
    kind = number % 3
    if kind != 1:
        lines.append("/Helvetica findfont 10 scalefont setfont")
        for row in range(40):
            lines.append(f"72 {800 - row * 12} moveto (Position {row + 1} Seite {number + 1}: Leistung {row * 7} EUR) show")
        lines.append("0.5 setlinewidth 72 300 moveto 523 300 lineto stroke")
    if kind != 0:
        origin, size = ("0 0", "595 842") if kind == 1 else ("40 40", "450 400")
        lines.append(f"gsave {origin} translate {size} scale 200 200 8 [200 0 0 -200 0 200] {{ row }} image grestore")
    lines.append("showpage")
open(os.path.join(folder, "mixed.ps"), "w").write("\n".join(lines) + "\n")
PY
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$analysis_dir/mixed.pdf" "$analysis_dir/mixed.ps"

echo "== PDF analysis, 100 mixed pages (median of $runs) =="
t_analyze=$(median_seconds "$vzdev" pdfanalyze "$analysis_dir/mixed.pdf")
t_reference=$(median_seconds bash -c 'pdftotext "$1" "$1.txt" && pdfinfo -box "$1" >/dev/null' _ "$analysis_dir/mixed.pdf")
report "vzdev pdfanalyze, 100 pages" "$t_analyze" "pdftotext + pdfinfo -box" "$t_reference"
awk -v t="$t_analyze" 'BEGIN { printf "  %.2f ms per page\n", t * 1000 / 100 }'
"$vzdev" pdfanalyze "$analysis_dir/mixed.pdf" | cut -c1-200
echo "goal: at most 2 times the reference's time"
