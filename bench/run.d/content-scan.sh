# The content scanner: qpdf's decoding of one 100 MB content stream as the
# reference for what decoding alone costs (the lexer's own throughput is
# bench/content_lexer_bench), vzdev pdfscan of that page, and vzdev pdfscan
# of a 200-page born-digital PDF (its images, and its tagged content
# events) against pdftotext of the same file.
# Sourced by bench/run ($vzdev, $work, $runs, report, median_seconds).

scan_dir="$work/content-scan"
mkdir -p "$scan_dir"
python3 - "$scan_dir" <<'PY'
import os, sys, zlib
folder = sys.argv[1]
page = (b"q 1 0 0 1 72 720 cm BT /F1 11.5 Tf 0 0 Td [(Rechnung Nr. 2024-0815) -250 (vom 12.03.2024)] TJ ET Q\n"
        b"0.5 w 72 700 m 523 700 l S 0.95 g 72 600 451 80 re f 0 g\n")
content = page * (100_000_000 // len(page) + 1)
flate = zlib.compress(content, 6)
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << >> /Contents 4 0 R >>",
           b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(flate) + flate + b"\nendstream"]
out = bytearray(b"%PDF-1.7\n"); offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out)); out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
table = len(out)
out += b"xref\n0 5\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % table
open(os.path.join(folder, "big-content.pdf"), "wb").write(out)

# 200 pages of invoice-like text and rules, in PostScript for gs.
lines = ["<< /PageSize [595 842] >> setpagedevice", "/Helvetica findfont 10 scalefont setfont"]
for number in range(200):
    for row in range(60):
        y = 800 - row * 12
        lines.append(f"72 {y} moveto (Position {row + 1} Seite {number + 1}: Leistung {row * 7} EUR 19 % MwSt.) show")
    lines.append("0.5 setlinewidth 72 60 moveto 523 60 lineto stroke 72 40 451 12 rectfill showpage")
open(os.path.join(folder, "pages.ps"), "w").write("\n".join(lines) + "\n")
PY
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$scan_dir/pages.pdf" "$scan_dir/pages.ps"

echo "== content scanning (median of $runs) =="
t_decode=$(median_seconds qpdf --show-object=4 --filtered-stream-data "$scan_dir/big-content.pdf")
t_big=$(median_seconds "$vzdev" pdfscan "$scan_dir/big-content.pdf")
report "vzdev pdfscan, 100 MB content" "$t_big" "qpdf decoding the stream" "$t_decode"
echo "  (Flate /Length $(grep -ao '/Length [0-9]*' "$scan_dir/big-content.pdf" | cut -d' ' -f2) x 1,032 is over 256 MiB:"
echo "   the preflight refuses the page before decoding anything, so pdfscan only opens the file)"
t_scan=$(median_seconds "$vzdev" pdfscan "$scan_dir/pages.pdf")
t_text=$(median_seconds pdftotext "$scan_dir/pages.pdf" "$scan_dir/pages.txt")
report "vzdev pdfscan, 200 pages" "$t_scan" "pdftotext" "$t_text"
echo "goal: vzdev pdfscan at most pdftotext's time (ratio <= 1)"
t_events=$(median_seconds "$vzdev" pdfscan "$scan_dir/pages.pdf" --events)
report "vzdev pdfscan --events, 200 pages" "$t_events" "pdftotext" "$t_text"
echo "goal: the tagged content events of every page at most pdftotext's time (ratio <= 1)"
rm -rf "$scan_dir"
