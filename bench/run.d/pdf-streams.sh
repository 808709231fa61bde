# The bounded copy of one 100 MiB Flate image stream (vzdev stream) against
# qpdf --stream-data=uncompress over the same file and zlib-flate over the
# stream's own bytes; then the peak memory of the copy on a Flate bomb whose
# /Length lies (refused at the 128 MiB decoded limit).
# Sourced by bench/run ($vzdev, $work, $runs, report, peak_kib).

streams_dir="$work/pdf-streams"
mkdir -p "$streams_dir"
python3 - "$streams_dir" <<'PY'
import os, random, sys, zlib
folder = sys.argv[1]
def write_pdf(path, dictionary, data):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im 4 0 R >> >> >>",
               dictionary + b"\nstream\n" + data + b"\nendstream"]
    out = bytearray(b"%PDF-1.7\n"); offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out)); out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    table = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets: out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, table)
    open(path, "wb").write(out)
# A gray picture with smooth rows and some noise: 100 MiB raw.
random.seed(1)
row = bytes((x * 7) % 256 for x in range(8192))
noise = bytes(random.getrandbits(8) & 7 for _ in range(1 << 16))
rows = bytearray()
for index in range(12800):
    start = (index * 131) % (len(noise) - 8192)
    rows += bytes(a ^ b for a, b in zip(row, noise[start:start + 8192])) if index % 64 == 0 else row
pixels = bytes(rows)
flate = zlib.compress(pixels, 6)
open(os.path.join(folder, "image.flate"), "wb").write(flate)
write_pdf(os.path.join(folder, "image.pdf"),
          b"<< /Type /XObject /Subtype /Image /Width 8192 /Height 12800 /BitsPerComponent 8 /ColorSpace /DeviceGray "
          b"/Filter /FlateDecode /Length %d >>" % len(flate), flate)
bomb = zlib.compressobj(6)
data = bytearray(); zeros = bytes(1 << 20)
for _ in range(200): data += bomb.compress(zeros)
data += bomb.flush()
write_pdf(os.path.join(folder, "bomb.pdf"), b"<< /Filter /FlateDecode /Length 130000 >>", bytes(data))
PY

echo "== bounded stream copy, 100 MiB Flate image stream (median of $runs) =="
# Flate over 2 MiB may expand 1,032 times: the preflight needs a decoded limit
# of about 2 GiB to let the picture through (the engine's 128 MiB would refuse it).
image_limits=(--decoded-limit $((4 << 30)))
t_copy=$(median_seconds "$vzdev" stream "$streams_dir/image.pdf" 4 "${image_limits[@]}")
t_qpdf=$(median_seconds qpdf --warning-exit-0 --stream-data=uncompress "$streams_dir/image.pdf" "$streams_dir/uncompressed.pdf")
t_flate=$(median_seconds sh -c "zlib-flate -uncompress <'$streams_dir/image.flate'")
report "vzdev stream" "$t_copy" "qpdf --stream-data=uncompress" "$t_qpdf"
report "vzdev stream" "$t_copy" "zlib-flate -uncompress" "$t_flate"
echo "goal: vzdev stream at most 1.2 times zlib-flate (ratio <= 1.2)"
echo "peak RSS, copy of the 100 MiB stream: $(peak_kib "$vzdev" stream "$streams_dir/image.pdf" 4 "${image_limits[@]}") KiB"
echo "peak RSS, Flate bomb refused at the 128 MiB decoded limit: $(peak_kib "$vzdev" stream "$streams_dir/bomb.pdf" 4 || true) KiB" \
  "(goal: below 262144 KiB)"
rm -rf "$streams_dir"
