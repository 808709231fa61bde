"""Small text PDFs for the vzdev tests and benchmarks: A4 pages with one
Helvetica font, each page's content stream given as bytes.

As a program: text_pdf.py OUT TEXT... writes one page per TEXT, the text as
its only line."""
import sys


def write_pdf(path, contents):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for content in contents:
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                       b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % len(objects))
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    write_objects(path, objects)


def write_objects(path, objects, info=None):
    """Objects numbered from 1, the first the catalog, with a classic
    cross-reference table; `info`, when given, becomes the document's Info
    dictionary (the last object)."""
    if info is not None:
        objects = objects + [info]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    table = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    trailer_info = b" /Info %d 0 R" % len(objects) if info is not None else b""
    out += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, trailer_info, table)
    with open(path, "wb") as file:
        file.write(out)


if __name__ == "__main__":
    write_pdf(sys.argv[1], [b"BT /F1 14 Tf 72 760 Td (%s) Tj ET" % text.encode() for text in sys.argv[2:]])
