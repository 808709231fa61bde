"""A photo document for the compression tests and benchmarks: A4 pages, each
with one line of text and one RGB JPEG photo placed at 300 DPI, and an Info
dictionary with the dates the photo application wrote. The photos
are synthetic (smooth colour waves with a fine grain, different on every
page) and encoded by Ghostscript's jpeg device at quality 98.

As a program: photo_pdf.py OUT PAGES"""
import math
import operator
import os
import random
import subprocess
import sys
import tempfile

from text_pdf import write_objects

# Pixels: 1.5 x 1.13 inches at 300 DPI. A larger photo of this fine a
# texture loses too much of its edges at the engine's 180 DPI to pass the
# automatic mode's visual check; smoother ones Ghostscript keeps lossless.
WIDTH, HEIGHT = 450, 340
LEVELS = 1024  # shades of the row brightness
GRAIN = 12  # the sensor grain's amplitude
PERIOD = 10.0  # pixels per radian of the colour waves


def raw_photo(page):
    """Smooth colour waves, shaded row by row, with a fine sensor grain; a
    row is a slice of one wave row plus a slice of one grain row, so that
    the pixels take C speed rather than a Python loop each."""
    grain = random.Random(page)
    waves = bytearray()
    for x in range(2 * WIDTH):
        for channel in range(3):
            wave = math.sin(x / (PERIOD + 17 * channel) + page * 0.7 + channel)
            waves.append(int((255 - GRAIN) * (0.5 + 0.45 * wave)))
    to_grain = bytes(value * (GRAIN + 1) // 256 for value in range(256))
    noise = bytes(grain.getrandbits(8) for _ in range(6 * WIDTH)).translate(to_grain)
    tables = {}
    rows = []
    for y in range(HEIGHT):
        level = int(LEVELS * (0.75 + 0.25 * math.sin(y / 85.0 + page)))
        if level not in tables:
            tables[level] = bytes(min(255, value * level // LEVELS) for value in range(256))
        shift = 3 * ((y + page * 97) % WIDTH)
        start = 3 * grain.randrange(WIDTH)
        row = bytes(map(operator.add, waves[shift:shift + 3 * WIDTH], noise[start:start + 3 * WIDTH]))
        rows.append(row.translate(tables[level]))
    return b"".join(rows)


def jpeg_photos(pages, folder):
    postscript = []
    for page in range(pages):
        raw = os.path.join(folder, "photo-%02d.raw" % page)
        with open(raw, "wb") as file:
            file.write(raw_photo(page))
        postscript.append("<< /PageSize [%d %d] >> setpagedevice %d %d scale "
                          "%d %d 8 [%d 0 0 -%d 0 %d] (%s) (r) file false 3 colorimage showpage"
                          % (WIDTH, HEIGHT, WIDTH, HEIGHT, WIDTH, HEIGHT, WIDTH, HEIGHT, HEIGHT, raw))
    program = os.path.join(folder, "photos.ps")
    with open(program, "w") as file:
        file.write("\n".join(postscript) + "\n")
    subprocess.run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-sDEVICE=jpeg", "-dJPEGQ=98", "-r72",
                    "--permit-file-read=%s/" % folder, "-sOutputFile=%s/photo-%%02d.jpg" % folder, program],
                   check=True)
    photos = []
    for page in range(pages):
        with open(os.path.join(folder, "photo-%02d.jpg" % (page + 1)), "rb") as file:
            photos.append(file.read())
    return photos


def write_photo_pdf(path, pages):
    with tempfile.TemporaryDirectory() as folder:
        photos = jpeg_photos(pages, folder)
    placed = (WIDTH * 72 / 300, HEIGHT * 72 / 300)
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for page, photo in enumerate(photos, 1):
        objects.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                       b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n"
                       % (WIDTH, HEIGHT, len(photo)) + photo + b"\nendstream")
        image = len(objects)
        content = (b"BT /F1 20 Tf 40 770 Td (Seite %d: Urlaubsfoto vom Strand bei Sonnenuntergang) Tj ET\n"
                   b"q %.2f 0 0 %.2f 72 480 cm /Im1 Do Q" % (page, placed[0], placed[1]))
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                       b"/Resources << /Font << /F1 3 0 R >> /XObject << /Im1 %d 0 R >> >> /Contents %d 0 R >>"
                       % (image, len(objects)))
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    # As a camera or scanner application writes it: its dates survive
    # Ghostscript, which would otherwise add a creation date of its own.
    write_objects(path, objects, b"<< /Producer (Fotobuch 3.1) /CreationDate (D:20240512183000+02'00') "
                                 b"/ModDate (D:20240512183000+02'00') >>")


if __name__ == "__main__":
    write_photo_pdf(sys.argv[1], int(sys.argv[2]))
