#!/usr/bin/env python3
"""Writes the size and fidelity corpus of bench/run.d/compression.sh into a
folder: 12 PDFs, three of each kind, named KIND-N.pdf:

  text   born-digital text only (one with uncompressed content streams,
         one of six pages, one letter of a few KiB);
  photo  text with photographs (high-quality JPEGs, and one page set of
         lossless Flate photographs);
  scan   pure scans at 300 DPI, A4 (gray JPEG, gray Flate, colour JPEG);
  struct tagged documents with links (URI and internal), outlines and a
         structure tree with marked content.

Python's standard library writes the PDF objects; Ghostscript (the first
`gs` on PATH) only rasterises the scans' type and encodes the JPEGs, never
a PDF. Pixels are made procedurally from a fixed seed, so every run writes
the same corpus.

Usage: compression-corpus.py OUTDIR
"""
import math
import os
import random
import subprocess
import sys
import tempfile
import zlib

OUT = sys.argv[1]
WORK = tempfile.mkdtemp(prefix="vz-corpus-")
RANDOM = random.Random(73)

WORDS = ("Rechnung Lieferung Betrag Summe Netto Brutto Umsatzsteuer Kunde Auftrag Position Menge Preis "
         "Datum Zahlung Konto Bank Überweisung Frist Leistung Zeitraum Vertrag Angebot Bestellung Artikel "
         "Versand Rabatt Gesamt Hinweis Adresse Straße München Köln Größe Gebühr Wartung Material").split()


def sentence(count):
    return " ".join(RANDOM.choice(WORDS) for _ in range(count))


def latin1(text):
    return text.encode("cp1252")


def escaped(text):
    raw = latin1(text)
    return raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")


class Document:
    """A PDF of numbered objects, written with a classic cross-reference table."""

    def __init__(self):
        self.objects = []

    def reserve(self):
        self.objects.append(None)
        return len(self.objects)

    def set(self, number, body):
        self.objects[number - 1] = body if isinstance(body, bytes) else body.encode("latin-1")

    def add(self, body):
        number = self.reserve()
        self.set(number, body)
        return number

    def stream(self, dictionary, data, compress=True):
        if compress:
            data = zlib.compress(data, 9)
            dictionary += " /Filter /FlateDecode"
        return self.add(b"<< " + dictionary.encode("latin-1") + b" /Length %d >>\nstream\n" % len(data) + data +
                        b"\nendstream")

    def write(self, path, root, info=None):
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for index, body in enumerate(self.objects, 1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % index + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(self.objects) + 1)
        for offset in offsets:
            out += b"%010d 00000 n \n" % offset
        trailer = "trailer\n<< /Size %d /Root %d 0 R" % (len(self.objects) + 1, root)
        if info:
            trailer += " /Info %d 0 R" % info
        out += trailer.encode() + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
        with open(path, "wb") as handle:
            handle.write(out)


def fonts(doc):
    helvetica = doc.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    bold = doc.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>")
    times = doc.add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>")
    return "<< /F1 %d 0 R /F2 %d 0 R /F3 %d 0 R >>" % (helvetica, bold, times)


def text_lines(lines, x=56, top=780, size=10, leading=14, font="F1"):
    out = b"BT /%s %d Tf %d TL %d %d Td\n" % (font.encode(), size, leading, x, top)
    for line in lines:
        out += b"(" + escaped(line) + b") Tj T*\n"
    return out + b"ET\n"


def info(doc, title=None):
    """The Info dictionary a producing program writes: its dates, and the
    title where it knows one."""
    entries = b"/CreationDate (D:20240512183000+02'00') /ModDate (D:20240512183000+02'00') /Producer (vz corpus)"
    if title:
        entries += b" /Title (" + escaped(title) + b")"
    return doc.add(b"<< " + entries + b" >>")


def pages_tree(doc, kids_numbers, pages_number):
    doc.set(pages_number, "<< /Type /Pages /Count %d /Kids [%s] >>" %
            (len(kids_numbers), " ".join("%d 0 R" % k for k in kids_numbers)))


def simple_document(path, title, pages, compress=True, xobjects_per_page=None):
    """pages: list of content bytes; xobjects_per_page: list of '<< /Im1 n 0 R >>' or None."""
    doc = Document()
    catalog = doc.reserve()
    pages_number = doc.reserve()
    font_dict = fonts(doc)
    kids = []
    for index, content in enumerate(pages):
        stream = doc.stream("", content, compress)
        resources = "<< /Font %s" % font_dict
        if xobjects_per_page and xobjects_per_page[index]:
            resources += " /XObject %s" % xobjects_per_page[index]
        resources += " >>"
        kids.append(doc.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Resources %s /Contents %d 0 R >>"
                            % (pages_number, resources, stream)))
    pages_tree(doc, kids, pages_number)
    doc.set(catalog, "<< /Type /Catalog /Pages %d 0 R >>" % pages_number)
    doc.write(path, catalog, info(doc, title))


# --- pixels -----------------------------------------------------------------

def gs(*arguments):
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"] + list(arguments), check=True,
                   stdout=subprocess.DEVNULL)


def raw_image_ps(path, width, height, components, data, interpolate=False, scale=None):
    """A PostScript page that paints raw pixels over the whole page."""
    space = "/DeviceGray" if components == 1 else "/DeviceRGB"
    decode = "[0 1]" if components == 1 else "[0 1 0 1 0 1]"
    out_w, out_h = scale or (width, height)
    with open(path, "wb") as handle:
        handle.write(("%%!PS\n<< /PageSize [%d %d] >> setpagedevice\n%d %d scale\n%s setcolorspace\n"
                      "<< /ImageType 1 /Width %d /Height %d /BitsPerComponent 8 /Decode %s "
                      "/ImageMatrix [%d 0 0 -%d 0 %d] /Interpolate %s /DataSource currentfile >> image\n"
                      % (out_w, out_h, out_w, out_h, space, width, height, decode, width, height, height,
                         "true" if interpolate else "false")).encode())
        handle.write(data)
        handle.write(b"\nshowpage\n")


def read_pnm(path):
    with open(path, "rb") as handle:
        data = handle.read()
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    return int(fields[1]), int(fields[2]), data[position + 1:]


def grain(data, bits):
    """Flips the lowest `bits` bits at random: sensor noise that JPEG must keep."""
    mask_table = bytes(range(256)).translate(bytes((b & ((1 << bits) - 1)) for b in range(256)))
    noise = RANDOM.randbytes(len(data)).translate(mask_table)
    return (int.from_bytes(data, "big") ^ int.from_bytes(noise, "big")).to_bytes(len(data), "big")


def photo_pixels(width, height):
    """A landscape-like RGB picture: a small procedural image, interpolated up
    by Ghostscript, with grain."""
    small_w, small_h = 96, 64
    phase = RANDOM.random() * 6.28
    pixels = bytearray()
    for y in range(small_h):
        for x in range(small_w):
            sky = y < small_h * (0.45 + 0.1 * math.sin(x / 9 + phase))
            shade = 0.5 + 0.5 * math.sin(x / 7 + y / 5 + phase) * math.cos(y / 11 - phase)
            if sky:
                r, g, b = 90 + 60 * shade, 140 + 50 * shade, 200 + 50 * (1 - y / small_h)
            else:
                r, g, b = 60 + 120 * shade, 110 + 80 * shade * (1 - shade), 40 + 50 * shade
            jitter = RANDOM.uniform(-25, 25)
            pixels += bytes(max(0, min(255, int(c + jitter))) for c in (r, g, b))
    source = os.path.join(WORK, "photo.ps")
    raster = os.path.join(WORK, "photo.ppm")
    raw_image_ps(source, small_w, small_h, 3, bytes(pixels), interpolate=True, scale=(width, height))
    gs("-sDEVICE=ppmraw", "-r72", "-dInterpolateControl=-1", "-sOutputFile=" + raster, source)
    w, h, data = read_pnm(raster)
    assert (w, h) == (width, height), (w, h)
    return grain(data, 4)


def jpeg(width, height, components, data, quality):
    source = os.path.join(WORK, "jpeg.ps")
    target = os.path.join(WORK, "out.jpg")
    raw_image_ps(source, width, height, components, data)
    gs("-sDEVICE=" + ("jpeggray" if components == 1 else "jpeg"), "-dJPEGQ=%d" % quality, "-r72",
       "-sOutputFile=" + target, source)
    with open(target, "rb") as handle:
        return handle.read()


def scanned_page(seed_lines, tint=None):
    """An A4 page at 300 DPI: type rasterised by Ghostscript, slightly rotated,
    on grey paper with noise. Returns (width, height, components, pixels)."""
    source = os.path.join(WORK, "scan.ps")
    raster = os.path.join(WORK, "scan.pgm")
    lines = [sentence(9) for _ in range(seed_lines)]
    with open(source, "wb") as handle:
        handle.write(b"%!PS\n<< /PageSize [595 842] >> setpagedevice\n0.4 rotate\n")
        handle.write(b"/Helvetica-Bold findfont 16 scalefont setfont 60 770 moveto (" + escaped("Rechnung Nr. %d" %
                     RANDOM.randint(1000, 9999)) + b") show\n")
        handle.write(b"/Times-Roman findfont 11 scalefont setfont\n")
        for index, line in enumerate(lines):
            handle.write(b"60 %d moveto (" % (730 - 16 * index) + escaped(line) + b") show\n")
        handle.write(b"showpage\n")
    gs("-sDEVICE=pgmraw", "-r300", "-dTextAlphaBits=4", "-sOutputFile=" + raster, source)
    width, height, data = read_pnm(raster)
    # Paper: never quite white, and noisy.
    paper = bytes(range(256)).translate(bytes(min(b, 236) for b in range(256)))
    data = grain(data.translate(paper), 4)
    if tint is None:
        return width, height, 1, data
    rgb = bytearray(len(data) * 3)
    rgb[0::3] = data
    rgb[1::3] = data.translate(bytes(max(0, b - tint) for b in range(256)))
    rgb[2::3] = data.translate(bytes(max(0, b - 3 * tint) for b in range(256)))
    return width, height, 3, bytes(rgb)


def image_xobject(doc, width, height, components, data, dct):
    space = "/DeviceGray" if components == 1 else "/DeviceRGB"
    dictionary = "/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s /BitsPerComponent 8" % (
        width, height, space)
    if dct:
        return doc.stream(dictionary + " /Filter /DCTDecode", data, compress=False)
    return doc.stream(dictionary, data, compress=True)


# --- the four kinds -------------------------------------------------------------

def text_documents():
    lines = [sentence(10) for _ in range(52)]
    invoice = [text_lines(["Rechnung Nr. 2026-0417"], top=800, size=16, font="F2") + text_lines(lines[:50], top=770)
               for _ in range(2)]
    simple_document(os.path.join(OUT, "text-1.pdf"), "Rechnung", invoice, compress=False)
    report = []
    for page in range(6):
        body = [sentence(11) for _ in range(50)]
        report.append(text_lines(["Bericht, Seite %d" % (page + 1)], top=800, size=14, font="F2") +
                      text_lines(body, top=770, font="F3") +
                      b"0.6 w 56 60 m 539 60 l S\n" + text_lines(["Seite %d von 6" % (page + 1)], top=46, size=8))
    simple_document(os.path.join(OUT, "text-2.pdf"), "Bericht", report)
    letter = [text_lines(["Sehr geehrte Damen und Herren,"] + [sentence(9) for _ in range(12)] +
                         ["Mit freundlichen Grüßen"], top=700)]
    simple_document(os.path.join(OUT, "text-3.pdf"), "Brief", letter)


def photo_documents():
    specs = [
        ("photo-1.pdf", [[(1800, 1200, 95)], [(1800, 1200, 95)]], True),
        ("photo-2.pdf", [[(1200, 900, 92), (1200, 900, 92), (1200, 900, 92)]], True),
        ("photo-3.pdf", [[(1000, 750, 0)], [(1000, 750, 0)], [(1000, 750, 0)]], False),
    ]
    for name, pages, dct in specs:
        doc = Document()
        catalog = doc.reserve()
        pages_number = doc.reserve()
        font_dict = fonts(doc)
        kids = []
        for page in pages:
            names, content = [], text_lines(["Objekt " + sentence(3)], top=800, size=14, font="F2")
            placed = 0
            for index, (width, height, quality) in enumerate(page):
                pixels = photo_pixels(width, height)
                data = jpeg(width, height, 3, pixels, quality) if dct else pixels
                number = image_xobject(doc, width, height, 3, data, dct)
                names.append("/Im%d %d 0 R" % (index, number))
                # Placed at 300 DPI where it fits, else scaled down to the column.
                w = min(width * 72 / 300 * 1.6, 483, (690 / len(page) - 24) * width / height)
                h = w * height / width
                y = 770 - placed - h
                content += b"q %.2f 0 0 %.2f 56 %.2f cm /Im%d Do Q\n" % (w, h, y, index)
                placed += h + 24
            content += text_lines([sentence(10) for _ in range(4)], top=int(770 - placed), size=9)
            stream = doc.stream("", content)
            kids.append(doc.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Resources << /Font %s "
                                "/XObject << %s >> >> /Contents %d 0 R >>" % (pages_number, font_dict,
                                                                            " ".join(names), stream)))
        pages_tree(doc, kids, pages_number)
        doc.set(catalog, "<< /Type /Catalog /Pages %d 0 R >>" % pages_number)
        doc.write(os.path.join(OUT, name), catalog, info(doc, "Fotos"))


def scan_documents():
    specs = [("scan-1.pdf", 1, None, 85), ("scan-2.pdf", 2, None, 0), ("scan-3.pdf", 1, 12, 90)]
    for name, page_count, tint, quality in specs:
        doc = Document()
        catalog = doc.reserve()
        pages_number = doc.reserve()
        kids = []
        for _ in range(page_count):
            width, height, components, pixels = scanned_page(40, tint)
            data = jpeg(width, height, components, pixels, quality) if quality else pixels
            image = image_xobject(doc, width, height, components, data, bool(quality))
            stream = doc.stream("", b"q 595 0 0 842 0 0 cm /Scan Do Q\n")
            kids.append(doc.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Resources << /XObject << "
                                "/Scan %d 0 R >> >> /Contents %d 0 R >>" % (pages_number, image, stream)))
        pages_tree(doc, kids, pages_number)
        doc.set(catalog, "<< /Type /Catalog /Pages %d 0 R >>" % pages_number)
        doc.write(os.path.join(OUT, name), catalog, info(doc))


def structured_documents():
    for index, page_count in enumerate((2, 3, 4), 1):
        doc = Document()
        catalog = doc.reserve()
        pages_number = doc.reserve()
        struct_root = doc.reserve()
        document_element = doc.reserve()
        parent_tree = doc.reserve()
        outlines = doc.reserve()
        font_dict = fonts(doc)
        page_numbers = [doc.reserve() for _ in range(page_count)]
        elements, parent_entries, outline_items = [], [], []
        for page_index, page in enumerate(page_numbers):
            content = bytearray()
            kids_on_page = []
            heading = "Abschnitt %d.%d " % (index, page_index + 1) + sentence(3)
            paragraphs = [[sentence(10) for _ in range(8)] for _ in range(4)]
            for mcid, (tag, lines) in enumerate([("H1", [heading])] + [("P", p) for p in paragraphs]):
                top = 790 if tag == "H1" else 750 - (mcid - 1) * 130
                content += b"/%s << /MCID %d >> BDC\n" % (tag.encode(), mcid)
                content += text_lines(lines, top=top, size=15 if tag == "H1" else 10, font="F2" if tag == "H1" else "F1")
                content += b"EMC\n"
                element = doc.add("<< /Type /StructElem /S /%s /P %d 0 R /Pg %d 0 R /K %d >>"
                                  % (tag, document_element, page, mcid))
                kids_on_page.append(element)
                elements.append(element)
            # A link to the next page (the last links back to the first) and
            # one to the web.
            target = page_numbers[(page_index + 1) % page_count]
            link_text = b"/Link << /MCID %d >> BDC\n" % len(kids_on_page) + text_lines(
                ["Weiter zum nächsten Abschnitt", "www.example.org/rechnung"], top=120, size=10) + b"EMC\n"
            content += link_text
            internal = doc.reserve()
            external = doc.reserve()
            link_element = doc.add("<< /Type /StructElem /S /Link /P %d 0 R /Pg %d 0 R /K [%d << /Type /OBJR /Obj %d 0 R "
                                   ">> << /Type /OBJR /Obj %d 0 R >>] >>" % (document_element, page, len(kids_on_page),
                                                                            internal, external))
            doc.set(internal, "<< /Type /Annot /Subtype /Link /Rect [56 108 250 122] /Border [0 0 0] /Dest [%d 0 R /XYZ "
                              "0 842 0] /StructParent %d >>" % (target, 100 + 2 * page_index))
            doc.set(external, "<< /Type /Annot /Subtype /Link /Rect [56 94 250 108] /Border [0 0 0] /A << /S /URI /URI "
                              "(https://www.example.org/rechnung) >> /StructParent %d >>" % (101 + 2 * page_index))
            kids_on_page.append(link_element)
            elements.append(link_element)
            parent_entries.append((page_index, kids_on_page[:-1] + [link_element]))
            parent_entries.append((100 + 2 * page_index, link_element))
            parent_entries.append((101 + 2 * page_index, link_element))
            stream = doc.stream("", bytes(content))
            doc.set(page, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Resources << /Font %s >> /Contents %d "
                          "0 R /Annots [%d 0 R %d 0 R] /StructParents %d /Tabs /S >>"
                    % (pages_number, font_dict, stream, internal, external, page_index))
            outline_items.append((heading, page))
        pages_tree(doc, page_numbers, pages_number)
        nums = []
        for key, value in sorted(parent_entries, key=lambda entry: entry[0]):
            nums.append("%d %s" % (key, "[%s]" % " ".join("%d 0 R" % v for v in value) if isinstance(value, list)
                                    else "%d 0 R" % value))
        doc.set(parent_tree, "<< /Nums [%s] >>" % " ".join(nums))
        doc.set(document_element, "<< /Type /StructElem /S /Document /P %d 0 R /K [%s] >>"
                % (struct_root, " ".join("%d 0 R" % e for e in elements)))
        doc.set(struct_root, "<< /Type /StructTreeRoot /K %d 0 R /ParentTree %d 0 R /ParentTreeNextKey %d >>"
                % (document_element, parent_tree, 102 + 2 * page_count))
        # Outlines: one entry per page, the second one with a child.
        items = [doc.reserve() for _ in outline_items]
        child = doc.reserve()
        for position, (title, page) in enumerate(outline_items):
            fields = "/Title (%s) /Parent %d 0 R /Dest [%d 0 R /Fit]" % (
                escaped(title).decode("latin-1"), outlines, page)
            if position > 0:
                fields += " /Prev %d 0 R" % items[position - 1]
            if position + 1 < len(items):
                fields += " /Next %d 0 R" % items[position + 1]
            if position == 1:
                fields += " /First %d 0 R /Last %d 0 R /Count 1" % (child, child)
                doc.set(child, b"<< /Title (" + escaped("Unterpunkt") + b") /Parent %d 0 R /Dest [%d 0 R /XYZ 56 400 0] >>"
                        % (items[position], page))
            doc.set(items[position], "<< %s >>" % fields)
        doc.set(outlines, "<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>"
                % (items[0], items[-1], len(items) + 1))
        doc.set(catalog, "<< /Type /Catalog /Pages %d 0 R /Outlines %d 0 R /PageMode /UseOutlines /StructTreeRoot %d 0 R "
                         "/MarkInfo << /Marked true >> /Lang (de-DE) >>" % (pages_number, outlines, struct_root))
        doc.write(os.path.join(OUT, "struct-%d.pdf" % index), catalog, info(doc, "Handbuch %d" % index))


os.makedirs(OUT, exist_ok=True)
text_documents()
photo_documents()
scan_documents()
structured_documents()
for name in os.listdir(WORK):
    os.unlink(os.path.join(WORK, name))
os.rmdir(WORK)
