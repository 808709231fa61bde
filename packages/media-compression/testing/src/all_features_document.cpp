/*
 * Assembles a three-page PDF by adding objects to one builder and returns its bytes. Most
 * references are literal numbers, so the order of the add calls is part of the data: pages take 3
 * to 5, the objects after them 6 to 34, the information dictionary 35. A call inserted earlier
 * shifts the later numbers and leaves references pointing at the wrong objects, so a new object
 * belongs after 34. The catalog entries at the end tie the separate trees to the root.
 */
#include "media_compression_testing/all_features_document.hpp"

#include "media_compression_testing/pdf_fixture_builder.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace media_compression::testing {
namespace {

std::string ref(int number) { return PDFFixtureBuilder::reference(number); }

// A 16 by 12 pixel colour gradient as a baseline JPEG (three components),
// kept as bytes so that the fixture does not change with the encoder.
constexpr std::string_view kGradientJPEGHex =
    "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d"
    "283a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb004301111212181518"
    "2f1a1a2f63423842636363636363636363636363636363636363636363636363636363636363636363636363636363636363"
    "6363636363636363ffc0001108000c001003012200021101031101ffc4001500010100000000000000000000000000000305"
    "ffc400191000020301000000000000000000000000000203045161ffc4001501010100000000000000000000000000000002"
    "ffc4001811000301010000000000000000000000000001030421ffda000c03010002110311003f0016adc0dab70b0d1ae06d"
    "1ae0c157c2f55d9fffd9";

std::string bytesOfHex(std::string_view hex) {
    std::string bytes;
    // Two digits make one byte, so "ff" becomes 255; a single digit left over at the end is
    // ignored.
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(index, 2)), nullptr, 16));
    return bytes;
}

}  // namespace

std::string allFeaturesDocument() {
    PDFFixtureBuilder builder;
    // Pages first: 3, 4, 5.
    const int page1 = builder.addPage(
        "/MediaBox [0 0 612 792] /CropBox [10 10 602 782] /StructParents 0 /Contents 6 0 R /Resources 7 0 R "
        "/Annots [20 0 R 21 0 R 22 0 R 23 0 R] /B [32 0 R]");
    // No /Contents, so the page is blank; its /StructParents 2 leads to the empty array in object
    // 26.
    const int page2 = builder.addPage("/MediaBox [0 0 595.276 841.89] /Rotate 90 /StructParents 2 /Resources 7 0 R");
    // Unlike the first two pages, which share object 7, this one has resources of its own.
    const int page3 = builder.addPage(
        "/MediaBox [0 0 612 792] /UserUnit 2 /Contents 18 0 R /Resources << /XObject << /Foto 34 0 R >> >> "
        "/B [33 0 R]");

    // Each name drawn here must be a key in object 7: GS1, F1, Im1, Fm1, Mask1, and L1 for the
    // optional content.
    const std::string content = "q 1 0 0 1 0 0 cm /GS1 gs BT /F1 12 Tf 72 720 Td (Rechnung 2024-0815) Tj ET "
                                "/Im1 Do /Fm1 Do /Mask1 Do /OC /L1 BDC 0 0 10 10 re f EMC Q\n";
    builder.addStreamWithLength("/Filter /FlateDecode", flateCompressed(content));  // 6
    builder.add(                                                                    // 7: resources
        "<< /ProcSet [/PDF /Text /ImageC] /Font << /F1 8 0 R >> /XObject << /Im1 11 0 R /Fm1 12 0 R /Mask1 13 0 R >> "
        "/ExtGState << /GS1 << /Type /ExtGState /CA 0.5 /ca 0.25 >> >> /Properties << /L1 14 0 R >> >>");
    // Characters 32 to 33 are two codes, hence two widths.
    builder.add("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Helvetica /FirstChar 32 /LastChar 33 "
                "/Widths [278 278] /FontDescriptor 9 0 R /Encoding /WinAnsiEncoding >>");  // 8
    builder.add("<< /Type /FontDescriptor /FontName /ABCDEF+Helvetica /Flags 32 /FontBBox [-166 -225 1000 931] "
                "/ItalicAngle 0 /Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 /FontFile2 10 0 R >>");  // 9
    // /Length1 gives the size before compression, 64 bytes, while the builder writes the
    // compressed size as /Length.
    builder.addStreamWithLength("/Filter /FlateDecode /Length1 64",
                                flateCompressed(std::string(64, '\x11')));  // 10: font file
    // 2 by 2 pixels of three bytes each make 12. The length is passed explicitly because the data
    // holds zero bytes, at the first of which a plain literal would end.
    builder.addStreamWithLength(
        "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Filter /FlateDecode",
        flateCompressed(std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12)));  // 11
    // The form names font 8 /FX in its own resources, while the page calls the same object /F1.
    builder.addStreamWithLength("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 5 5] "
                                "/Resources << /Font << /FX 8 0 R >> /ProcSet [/PDF] >> /Group << /S /Transparency >>",
                                "BT /FX 9 Tf (Formular) Tj ET 0 0 50 50 re S\n");  // 12
    // One bit per pixel: a row of eight fits in a single byte.
    builder.addStreamWithLength("/Type /XObject /Subtype /Image /ImageMask true /Width 8 /Height 1 /Decode [1 0]",
                                std::string("\xAA", 1));  // 13
    builder.add("<< /Type /OCG /Name (Ebene 1) /Intent /View >>");  // 14
    builder.add("<< /Type /Outlines /First 16 0 R /Last 17 0 R /Count 2 >>");  // 15
    // This item goes to its page by an explicit array, the next one by an action with the name
    // Seite2, which object 27 resolves.
    builder.add("<< /Title (Rechnung) /Parent 15 0 R /Next 17 0 R /Dest [" + ref(page1) +
                " /XYZ 72 720 0] >>");  // 16
    builder.add("<< /Title <FEFF00DC00620065007200730069006300680074> /Parent 15 0 R /Prev 16 0 R "
                "/A << /S /GoTo /D (Seite2) >> >>");  // 17
    // The matrix draws the 16 by 12 image at 160 by 120 units, keeping its proportions. With
    // /UserUnit 2 that is 320 by 240 points.
    builder.addStreamWithLength("/Filter /FlateDecode", flateCompressed("0 0 1 rg 0 0 100 100 re f q 160 0 0 120 200 400 cm /Foto Do Q\n"));  // 18
    // Keys 0 and 2 belong to pages 1 and 2 and key 1 to the link in object 20, so the next free
    // key is 3.
    builder.add("<< /Type /StructTreeRoot /K 25 0 R /ParentTree 26 0 R /ParentTreeNextKey 3 "
                "/RoleMap << /Rechnung /Sect >> >>");  // 19
    // The tie to the structure tree runs both ways: key 1 of the parent tree gives element 25,
    // whose /OBJR names this link.
    builder.add("<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] /Border [0 0 0] /Dest [" + ref(page2) +
                " /FitH 800] /StructParent 1 >>");  // 20
    builder.add("<< /Type /Annot /Subtype /Link /Rect [72 680 200 700] /A << /S /URI /URI (https://example.org/) >> "
                ">>");  // 21
    // The rectangle encloses the quad with a sliver to spare, 0.0001 on the left and 0.004 on the
    // right.
    builder.add("<< /Type /Annot /Subtype /Highlight /Rect [71.9999 650 300.004 670] /QuadPoints [72 670 300 670 72 "
                "650 300 650] /C [1 1 0] /T (Prüfer) /Contents (Betrag) /AP << /N 24 0 R >> /F 4 >>");  // 22
    // Listed both in page 1's /Annots and in the form's /Fields. The font name /Helv resolves
    // through the form's /DR to object 8.
    builder.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (Betrag) /V (12,50) /Rect [400 700 500 720] "
                "/DA (/Helv 0 Tf 0 g) /P " + ref(page1) + " >>");  // 23
    // The box has the size of the highlighted quad: 300 - 72 = 228 wide, 670 - 650 = 20 high.
    builder.addStreamWithLength("/Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources << /ExtGState << /G0 "
                                "<< /BM /Multiply >> >> >>",
                                "/G0 gs 1 1 0 rg 0 0 228 20 re f\n");  // 24
    builder.add("<< /Type /StructElem /S /Document /P 19 0 R /K [<< /Type /MCR /Pg " + ref(page1) +
                " /MCID 0 >> << /Type /OBJR /Obj 20 0 R /Pg " + ref(page1) + " >> << /Type /OBJR /Obj 6 0 R >>] >>");  // 25
    // A page's key holds an array indexed by marked content number, an annotation's key the
    // element itself.
    builder.add("<< /Nums [0 [25 0 R] 1 25 0 R 2 []] >>");  // 26: page 2 shows no marked content
    // A name tree needs its keys in sorted order. Seite2 wraps its destination in a dictionary
    // with /D, the others are bare arrays.
    builder.add("<< /Names [(Seite1) [" + ref(page1) + " /Fit] (Seite2) << /D [" + ref(page2) +
                " /XYZ null 841.89 1.5] >> (Seite3) [" + ref(page3) + " /FitR 0 0 306.5 396.25]] >>");  // 27
    // /Size counts the uncompressed bytes: 11 for the element and 4 line feeds.
    builder.addStreamWithLength("/Type /EmbeddedFile /Subtype /text#2Fxml /Params << /Size 15 >> /Filter /FlateDecode",
                                flateCompressed("<Rechnung/>\n\n\n\n"));  // 28
    builder.add("<< /Type /Filespec /F (rechnung.xml) /UF (rechnung.xml) /AFRelationship /Data /EF << /F 28 0 R >> "
                ">>");  // 29
    builder.addStreamWithLength("/Type /Metadata /Subtype /XML",
                                "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/><?xpacket end=\"w\"?>");  // 30
    builder.add("<< /Type /Thread /F 32 0 R /I << /Title (Rechnungsposten) >> >>");  // 31
    // The two beads form a ring, each being the other's next and previous; both pages list theirs
    // under /B.
    builder.add("<< /Type /Bead /T 31 0 R /N 33 0 R /V 33 0 R /P " + ref(page1) + " /R [72 600 300 640] >>");  // 32
    builder.add("<< /Type /Bead /T 31 0 R /N 32 0 R /V 32 0 R /P " + ref(page3) + " /R [72 600 300 640] >>");  // 33
    // The JPEG bytes go in as they are, since /DCTDecode takes the whole file as stream data.
    builder.addStreamWithLength("/Type /XObject /Subtype /Image /Width 16 /Height 12 /ColorSpace /DeviceRGB "
                                "/BitsPerComponent 8 /Filter /DCTDecode",
                                bytesOfHex(kGradientJPEGHex));  // 34
    // Page labels start at index 0 in lower-case roman and again at index 2 with a prefix, so the
    // pages read i, ii and Anhang-1.
    builder.setCatalogEntries(
        "/Threads [31 0 R] /Outlines 15 0 R /StructTreeRoot 19 0 R /MarkInfo << /Marked true >> /Lang (de-DE) /Metadata 30 0 R "
        "/Names << /Dests 27 0 R /EmbeddedFiles << /Names [(rechnung.xml) 29 0 R] >> >> /AF [29 0 R] "
        "/OCProperties << /OCGs [14 0 R] /D << /Order [14 0 R] /ON [14 0 R] >> >> "
        "/PageLabels << /Nums [0 << /S /r >> 2 << /S /D /St 1 /P (Anhang-) >>] >> "
        "/ViewerPreferences << /DisplayDocTitle true >> /PageMode /UseOutlines "
        "/OpenAction [" + ref(page1) + " /XYZ 0 792 1.25] "
        "/AcroForm << /Fields [23 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 8 0 R >> >> >>");
    // The information dictionary takes the next free number, so setting it last leaves the others
    // alone.
    builder.setInfo("<< /Title (Rechnung 2024-0815) /Author (Vaderuzuze) /Producer (Test) "
                    "/CreationDate (D:20240101120000+01'00') /ModDate (D:20240315093000Z) >>");
    return builder.bytes();
}

}  // namespace media_compression::testing
