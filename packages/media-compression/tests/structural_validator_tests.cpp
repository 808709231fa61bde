// The ordered structural comparison on real documents: rewrites by real
// qpdf must pass on either side, and each structural loss is refused with
// exactly its reason.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdlib>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "document_workflow_testing/pdf_writer.hpp"
#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_compression_structural_validator.hpp"
#include "media_compression/pdf_outline_topology_validator.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "image_fixtures.hpp"
#include "media_compression_testing/all_features_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "tool_fixture.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

using document_workflow::testing::PDFWriter;

// `original` stays alive in this function until the comparison returns, because the validator gets
// it through the callback as a bare pointer. An original that does not open makes that pointer
// null, which the validator answers with invalidPDF and not with an exception.
std::optional<PDFCandidateRejection> compare(const std::string& originalPath, const std::string& candidatePath,
                                             std::vector<std::int64_t>* pages = nullptr) {
    const auto original = pdfmodel::Document::open(originalPath);
    PDFCompressionStructuralValidator validator;
    // The hook appends to the caller's vector, so `pages` must outlive the call; without a vector
    // the validator keeps its default hook.
    if (pages) validator.onPageTraversal = [pages](std::int64_t page) { pages->push_back(page); };
    return validator.rejectionCheckingCancellation(originalPath, candidatePath, [&] { return original.get(); });
}

// A copy written by libqpdf after `change` edited the object graph.
std::string mutated(const std::string& pdf, const std::function<void(QPDF&)>& change) {
    QPDF document;
    document.setSuppressWarnings(true);
    // QPDF reads from the caller's buffer while it works and does not take it over, so `pdf` has
    // to stay alive and unchanged until the writer is done. The name `original` appears in error
    // messages in place of a file name.
    document.processMemoryFile("original", pdf.data(), pdf.size());
    change(document);
    QPDFWriter writer(document);
    // The order is fixed: memory output has to be chosen before write(), and the buffer can be
    // fetched after it. The writer may renumber objects, so changes should hold on to handles and
    // not to object numbers.
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    // The size is passed along because PDF bytes may contain zeros, at which a plain C string
    // would end.
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The handle shares the object inside `document`, so replaceKey on it edits the document itself.
// It needs a living document and at least one page: at(0) throws on an empty page list.
QPDFObjectHandle firstPage(QPDF& document) { return QPDFPageDocumentHelper(document).getAllPages().at(0).getObjectHandle(); }

// Five decimals are needed for the tolerance rows: a shift of 0.00005 is written out as such,
// whereas with four decimals or fewer it would be rounded and the row would no longer test the
// distance it names.
QPDFObjectHandle box(double x0, double y0, double x1, double y1) {
    return QPDFObjectHandle::newArray({QPDFObjectHandle::newReal(x0, 5), QPDFObjectHandle::newReal(y0, 5),
                                       QPDFObjectHandle::newReal(x1, 5), QPDFObjectHandle::newReal(y1, 5)});
}

// The rows and tests below rely on this document's layout: three pages, the link outside the
// structure at index 1 of the first page's annotations, the highlight at index 2, at least three
// named destinations and an outline root with two items. A change to the fixture may need new
// indexes here.
std::string allFeatures() { return testing::allFeaturesDocument(); }

// One page, which the hook test relies on when it expects the page list {0}. It is the base for
// most single-change rows, since any difference then comes from the change alone.
std::string textPage() { return PDFWriter().textLines({"Rechnung 2024-117", "Betrag: 1.234,56 EUR"}).data(); }

std::string scanPage() { return PDFWriter().scannedPage({"Rechnung", "Nr. 4711"}, 100).data(); }

// A colour photograph filling most of an A4 page: one RGB JPEG, no text.
std::string photoPage() {
    const auto shade = [](std::size_t x, std::size_t y, std::size_t c) {
        return c == 0 ? x * 2 + y : c == 1 ? 200 - y * 2 : (x * y) % 256;
    };
    const std::string jpeg = testing::jpegBytes(testing::patternImage(96, 72, 3, shade));
    testing::PDFFixtureBuilder builder;
    const int image = builder.addStreamWithLength(
        "/Type /XObject /Subtype /Image /Width 96 /Height 72 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Filter /DCTDecode",
        jpeg);
    // The matrix scales the image to 480 by 360 points, which keeps the 4:3 shape of its 96 by 72
    // pixels, and places it at 57, 400, inside the page. The name /Foto has to be the same in the
    // content and in the resources.
    builder.addContentPage("q 480 0 0 360 57 400 cm /Foto Do Q\n",
                           "<< /XObject << /Foto " + testing::PDFFixtureBuilder::reference(image) + " >> >>",
                           "/MediaBox [0 0 595 842]");
    return builder.bytes();
}

// One tall page with the named destination "Ziel" at the height `namedTop`
// and, when `outlineTop` is given, an outline item to that height.
std::string destinationsNear(const std::string& namedTop, const std::string& outlineTop = "") {
    testing::PDFFixtureBuilder builder;
    const int page = builder.addContentPage("BT /F1 12 Tf 72 1000 Td (Ziel) Tj ET\n",
                                            "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                            ">> >> >>",
                                            "/MediaBox [0 0 612 2000]");
    const std::string target = testing::PDFFixtureBuilder::reference(page);
    // The catalog holds a name tree of a single leaf whose array alternates key and destination.
    // With page object 5 and a height of 1000.5 it reads `[(Ziel) [5 0 R /FitH 1000.5]]`. The
    // heights are passed as text so that digits such as 1000.50002 reach the file unrounded.
    std::string catalog = "/Names << /Dests << /Names [(Ziel) [" + target + " /FitH " + namedTop + "]] >> >>";
    if (!outlineTop.empty()) {
        // The outline root is the next object, its one item the one after.
        const std::string item = testing::PDFFixtureBuilder::reference(page + 2);
        // The item is referred to before it exists, so root and item must be added directly one
        // after the other: for page object 5 the root becomes 6 and the item 7. Any object added
        // in between would make /First and /Last point elsewhere.
        const int root = builder.add("<< /Type /Outlines /First " + item + " /Last " + item + " /Count 1 >>");
        // The single item is both first and last, names the root as its parent and matches /Count
        // 1. With a sound outline on both sides, a refusal of these documents can come from the
        // destinations alone.
        builder.add("<< /Title (Ziel) /Parent " + testing::PDFFixtureBuilder::reference(root) + " /Dest [" + target +
                    " /FitH " + outlineTop + "] >>");
        catalog += " /Outlines " + testing::PDFFixtureBuilder::reference(root);
    }
    builder.setCatalogEntries(catalog);
    return builder.bytes();
}

// Two text pages, the first with a link to the page at `target`.
std::string linkTo(std::size_t target) {
    // The text is the same whatever `target` is, so linkTo(0) and linkTo(1) differ in the link's
    // page alone. There are two pages: a target above 1 makes at() throw.
    const std::string pages =
        PDFWriter().textLines({"Rechnung 2024-117", "Anlage siehe Seite 2"}).textLines({"Anlage"}).data();
    return mutated(pages, [target](QPDF& document) {
        auto all = QPDFPageDocumentHelper(document).getAllPages();
        auto link = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [72 740 260 756] /Border [0 0 0] >>");
        // The destination holds the page's own handle, which the writer turns into whatever number
        // the page gets. An object number written into the parsed text could name another object
        // after the rewrite.
        link.replaceKey("/Dest", QPDFObjectHandle::newArray(
                                     {all.at(target).getObjectHandle(), QPDFObjectHandle::newName("/Fit")}));
        // This replaces the whole /Annots array; the link becomes an object of its own, as
        // annotations usually are, and is the page's sole annotation.
        all.at(0).getObjectHandle().replaceKey("/Annots",
                                               QPDFObjectHandle::newArray({document.makeIndirectObject(link)}));
    });
}

// Documents are handed over as files because the validator and qpdf both work on paths. GoogleTest
// builds a new fixture for each test, and with it a new folder, so file names have to differ
// within one test but not between tests.
class StructuralComparison : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = folder / name;
        support::testing::writeFile(path, bytes);
        return path;
    }
    // Runs the qpdf found on the PATH. `arguments` goes to the shell unquoted so that several
    // options split into words, while the paths are quoted. A failed run is recorded by EXPECT,
    // since ASSERT cannot be used in a function that returns a value, and the caller still gets
    // the path.
    std::string qpdf(const std::string& input, const std::string& name, const std::string& arguments) {
        const std::string output = folder / name;
        const std::string command = "qpdf " + arguments + " " + support::testing::shellQuoted(input) + " " +
                                    support::testing::shellQuoted(output) + " >/dev/null 2>&1";
        // std::system returns a wait status and not the exit code itself, so a code other than 0
        // has to be taken out with WEXITSTATUS first. A raw comparison with 3 would miss the
        // warnings case.
        const int status = std::system(command.c_str());
        // 3: written with warnings.
        EXPECT_TRUE(status == 0 || WEXITSTATUS(status) == 3) << command;
        return output;
    }
    support::testing::TemporaryFolder folder;
};

// Each rewrite is compared in both directions, because the candidate and the original do not play
// the same part: a page check that looks at the candidate alone, or a feature tested for on one
// side, would go unnoticed in a single direction.
TEST_F(StructuralComparison, RewritesPassOnEitherSide) {
    const struct {
        const char* name;
        std::string bytes;
    } documents[] = {
        {"all-features", allFeatures()},
        {"text", textPage()},
        {"scan", scanPage()},
        {"photo", photoPage()},
    };
    // The option sets pull the file apart in different ways: objects packed into object streams,
    // streams stored without compression, content normalized into the editable form by --qdf, and
    // objects reordered by --linearize. Object numbers, offsets and stream bytes may all change
    // while the document's meaning stays.
    const char* rewrites[] = {
        "--object-streams=generate --recompress-flate --compression-level=9",
        "--object-streams=disable --stream-data=uncompress",
        "--qdf",
        "--linearize",
    };
    // The stand-in for MuPDF's lossless clean, called with the planner's options.
    const std::string mutool = testing::installFakeTool(folder.path(), "mutool");
    for (const auto& document : documents) {
        const std::string original = write(std::string(document.name) + ".pdf", document.bytes);
        int index = 0;
        for (const char* arguments : rewrites) {
            // The running index keeps the four outputs of one document apart, for example
            // text-0.pdf to text-3.pdf, so no rewrite replaces one that was compared before.
            const std::string rewrite =
                qpdf(original, std::string(document.name) + "-" + std::to_string(index++) + ".pdf", arguments);
            EXPECT_EQ(compare(original, rewrite), std::nullopt) << document.name << ": " << arguments;
            EXPECT_EQ(compare(rewrite, original), std::nullopt) << document.name << " reversed: " << arguments;
        }
        const std::string cleaned = folder / (std::string(document.name) + "-clean.pdf");
        // Unlike qpdf above, the tool must end with status 0, and ASSERT stops the test otherwise,
        // since the two comparisons below would have no file to read.
        ASSERT_EQ(std::system((support::testing::shellQuoted(mutool) + " clean -gggg -z -t -Z -m -f -i " +
                               support::testing::shellQuoted(original) + " " + support::testing::shellQuoted(cleaned))
                                  .c_str()),
                  0);
        EXPECT_EQ(compare(original, cleaned), std::nullopt) << document.name << ": mutool clean";
        EXPECT_EQ(compare(cleaned, original), std::nullopt) << document.name << " reversed: mutool clean";
    }
}

TEST_F(StructuralComparison, EachStructuralLossIsRefusedWithItsReason) {
    const std::string text = textPage();
    const std::string features = allFeatures();
    const std::string scan = scanPage();
    // Three rows use the same height of 1000.5. Moved alone to 1000.50001, the destination still
    // has one counterpart within tolerance and passes.
    const std::string namedAtHalf = destinationsNear("1000.5");
    // An outline target at 1000.50002 lies as close to 1000.50001 as 1000.5 does, 0.00001 either
    // way. With it present, a named destination moved to 1000.50001 has two possible counterparts
    // and is refused; left at 1000.5 it passes.
    const std::string namedAtHalfWithOutline = destinationsNear("1000.5", "1000.50002");
    const std::string linkToSecondPage = linkTo(1);
    // The inner lambda copies the key and the numbers, as it runs after setBox has returned. The
    // rows built on it bracket the tolerance: a box edge moved by 0.00005 passes and one moved by
    // 0.0002 is refused with that box's reason.
    const auto setBox = [](const char* key, double x0, double y0, double x1, double y1) {
        return [=](QPDF& document) { firstPage(document).replaceKey(key, box(x0, y0, x1, y1)); };
    };
    // The box is read from the document instead of being written down here, so the rows shift the
    // real edges. The numbers are copied out as doubles because the handles belong to `document`,
    // which ends with the lambda.
    const auto mediaBoxOf = [](const std::string& pdf) {
        QPDF document;
        document.processMemoryFile("m", pdf.data(), pdf.size());
        std::vector<double> values;
        for (auto& item : firstPage(document).getKey("/MediaBox").getArrayAsVector())
            values.push_back(item.getNumericValue());
        return values;
    };
    const auto media = mediaBoxOf(text);
    // The rows index media[0] to media[3]; a shorter box would be read past its end, so the test
    // stops here.
    ASSERT_EQ(media.size(), 4U);
    // The box goes on the root of the page tree and not on the page. The row that compares this
    // document with the plain text expects pageSemantics, so the comparison must look up the tree:
    // read from the page alone, both sides would seem to have no TrimBox.
    const auto inheritedTrimBox = [&](QPDF& document) {
        document.getRoot().getKey("/Pages").replaceKey("/TrimBox", box(10, 10, 300, 400));
    };
    const std::string noPages = mutated(text, [](QPDF& document) {
        QPDFPageDocumentHelper pages(document);
        pages.removePage(pages.getAllPages().front());
    });
    // Two originals with a TrimBox the plain text lacks. A missing TrimBox stands for the crop
    // box, and a missing crop box for the media box: one equal to the media box therefore loses
    // nothing when dropped, while 10, 10, 300, 400 from the tree does.
    const std::string trimmedByTree = mutated(text, inheritedTrimBox);
    const std::string trimmedAsCropped =
        mutated(text, setBox("/TrimBox", media[0], media[1], media[2], media[3]));
    // Each row changes one thing and names the one reason expected, or nullopt for a pass.
    // `original` is a reference, so it must name a string that outlives the table; `candidate` is
    // a function, so a document is built when its row runs and not while the table is set up.
    const struct {
        const char* name;
        const std::string& original;
        std::function<std::string()> candidate;
        std::optional<PDFCandidateRejection> expected;
    } cases[] = {
        {"non-PDF bytes", text, [] { return std::string("kein PDF, nur Text\n"); },
         PDFCandidateRejection::invalidPDF},
        {"a page removed", features,
         [&] {
             return mutated(features, [](QPDF& document) {
                 QPDFPageDocumentHelper pages(document);
                 pages.removePage(pages.getAllPages().back());
             });
         },
         PDFCandidateRejection::pageCount},
        {"media box moved by 0.0002", text,
         [&] { return mutated(text, setBox("/MediaBox", media[0] + 0.0002, media[1], media[2], media[3])); },
         PDFCandidateRejection::mediaBox},
        {"media box moved by 0.00005", text,
         [&] { return mutated(text, setBox("/MediaBox", media[0] + 0.00005, media[1], media[2], media[3])); },
         std::nullopt},
        {"crop box moved inward by 0.0002", text,
         [&] { return mutated(text, setBox("/CropBox", media[0] + 0.0002, media[1], media[2], media[3])); },
         PDFCandidateRejection::cropBox},
        {"rotated", text,
         [&] {
             // The page's /Rotate goes to 90 while its boxes stay as they are, so the refusal must
             // come from the rotation itself.
             return mutated(text, [](QPDF& document) {
                 firstPage(document).replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
             });
         },
         PDFCandidateRejection::rotation},
        {"UserUnit 2 against none", text,
         [&] {
             // A page without /UserUnit counts as 1, so 2 doubles its real size although each box
             // keeps its numbers.
             return mutated(text, [](QPDF& document) {
                 firstPage(document).replaceKey("/UserUnit", QPDFObjectHandle::newInteger(2));
             });
         },
         PDFCandidateRejection::userUnit},
        {"UserUnit 1 against none", text,
         [&] {
             // Writing out the default is no change: values have to be compared after the default
             // is filled in, not by whether the key is present.
             return mutated(text, [](QPDF& document) {
                 firstPage(document).replaceKey("/UserUnit", QPDFObjectHandle::newInteger(1));
             });
         },
         std::nullopt},
        {"OCProperties only in the candidate", text,
         [&] {
             return mutated(text, [](QPDF& document) {
                 // The configuration lists no groups and hides nothing, yet its mere presence on
                 // one side is refused.
                 document.getRoot().replaceKey(
                     "/OCProperties",
                     QPDFObjectHandle::parse("<< /OCGs [] /D << /Order [] >> >>"));
             });
         },
         PDFCandidateRejection::catalogSemantics},
        {"TrimBox changed", text,
         [&] { return mutated(text, setBox("/TrimBox", media[0] + 10, media[1] + 10, media[2], media[3])); },
         PDFCandidateRejection::pageSemantics},
        {"StructParents removed", features,
         [&] {
             // The key links the page's marked content to the structure's parent tree. The
             // structure tree itself stays untouched, so its own comparison would not be enough to
             // notice the loss.
             return mutated(features, [](QPDF& document) { firstPage(document).removeKey("/StructParents"); });
         },
         PDFCandidateRejection::taggedStructure},
        {"the only image removed", scan,
         [&] {
             return mutated(scan, [](QPDF& document) {
                 // The contents are emptied while the image stays in the page's resources. A
                 // blank-page test that merely looked for an image among the resources would let
                 // this pass.
                 firstPage(document).replaceKey("/Contents", document.makeIndirectObject(
                                                                 QPDFObjectHandle::newStream(&document, "")));
             });
         },
         PDFCandidateRejection::blankPage},
        {"crop box moved outward: clipped to the media box", text,
         [&] { return mutated(text, setBox("/CropBox", media[0] - 0.0002, media[1], media[2], media[3])); },
         std::nullopt},
        {"only a link's target changed", features,
         [&] {
             return mutated(features, [](QPDF& document) {
                 // The link outside the tagged structure: the other one's
                 // target is part of the structure's text.
                 auto link = firstPage(document).getKey("/Annots").getArrayItem(1);
                 link.getKey("/A").replaceKey("/URI", QPDFObjectHandle::newString("https://example.org/b"));
             });
         },
         PDFCandidateRejection::links},
        {"a highlight's text changed", features,
         [&] {
             return mutated(features, [](QPDF& document) {
                 // Index 2 is the highlight. Its rectangle and type stay, so the text in /Contents
                 // has to be part of what is compared for an annotation.
                 firstPage(document).getKey("/Annots").getArrayItem(2).replaceKey(
                     "/Contents", QPDFObjectHandle::newUnicodeString("Summe"));
             });
         },
         PDFCandidateRejection::annotations},
        {"an outline Count made wrong", features,
         [&] {
             return mutated(features, [](QPDF& document) {
                 // The titles and their order stay as they were; the wrong number at the root is
                 // enough for a refusal.
                 document.getRoot().getKey("/Outlines").replaceKey("/Count", QPDFObjectHandle::newInteger(7));
             });
         },
         PDFCandidateRejection::outlines},
        {"the embedded payload changed", features,
         [&] {
             return mutated(features, [](QPDF& document) {
                 // A name array alternates keys and values, so index 1 is the file specification
                 // of the first pair.
                 auto files = document.getRoot().getKey("/Names").getKey("/EmbeddedFiles").getKey("/Names");
                 // The two nulls say that the new data has no filter and no decode parameters. The
                 // file's name and its place in the tree stay, which leaves the stream's content
                 // as the difference to find.
                 files.getArrayItem(1).getKey("/EF").getKey("/F").replaceStreamData(
                     "<Rechnung nr=\"2\"/>", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
             });
         },
         PDFCandidateRejection::catalogSemantics},
        {"a named destination moved by 0.0002", features,
         [&] {
             return mutated(features, [](QPDF& document) {
                 auto names = document.getRoot().getKey("/Names").getKey("/Dests").getKey("/Names");
                 // Index 5 is the value of the third pair (keys at 0, 2, 4; values at 1, 3, 5),
                 // and item 2 of a destination is the first number after the page and the fit
                 // type. Four decimals are the fewest that can hold 0.0002.
                 names.getArrayItem(5).setArrayItem(2, QPDFObjectHandle::newReal(0.0002, 4));
             });
         },
         PDFCandidateRejection::namedDestinations},
        {"a JavaScript name tree added", features,
         [&] {
             return mutated(features, [](QPDF& document) {
                 // A well-formed tree of one name and one action: it reads without trouble and is
                 // refused as an addition to the catalog.
                 document.getRoot().getKey("/Names").replaceKey(
                     "/JavaScript", QPDFObjectHandle::parse("<< /Names [(Start) << /S /JavaScript /JS (1+2) >>] >>"));
             });
         },
         PDFCandidateRejection::catalogSemantics},
        {"a JavaScript name tree of three elements", features,
         [&] {
             return mutated(features, [](QPDF& document) {
                 // Three elements leave the key (Ende) without a value. Such a tree cannot be read
                 // as pairs, and the refusal then carries the reason namedDestinations, unlike the
                 // well-formed tree in the row above.
                 document.getRoot().getKey("/Names").replaceKey(
                     "/JavaScript",
                     QPDFObjectHandle::parse("<< /Names [(Start) << /S /JavaScript /JS (1+2) >> (Ende)] >>"));
             });
         },
         PDFCandidateRejection::namedDestinations},
        {"a TrimBox inherited from the page tree on both sides", trimmedByTree,
         [&] { return mutated(trimmedByTree, [](QPDF&) {}); }, std::nullopt},
        {"a TrimBox only in the original, equal to the candidate's crop box", trimmedAsCropped,
         [&] { return text; }, std::nullopt},
        {"a TrimBox only in the original, unlike the candidate's crop box", trimmedByTree,
         [&] { return text; }, PDFCandidateRejection::pageSemantics},
        {"a DCT image declaring other colours than its JPEG holds", scan,
         [&] {
             return mutated(scan, [](QPDF& document) {
                 // A one-component JPEG that its dictionary calls RGB.
                 const std::string jpeg = testing::jpegBytes(
                     testing::patternImage(16, 16, 1, [](std::size_t x, std::size_t y, std::size_t) { return x * 8 + y; }));
                 // Every XObject of the page gets the new data, so the row need not know the
                 // image's name. The handles share the stored objects, which makes the edits reach
                 // the document.
                 for (auto& [name, image] : firstPage(document).getKey("/Resources").getKey("/XObject").ditems()) {
                     image.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
                     // Size and bit depth are set to match the new 16 by 16 JPEG. That leaves one
                     // contradiction, three colour components declared by /DeviceRGB against the
                     // single one in the data, so the refusal cannot come from a wrong width or
                     // height.
                     auto dictionary = image.getDict();
                     dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(16));
                     dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(16));
                     dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
                     dictionary.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
                 }
             });
         },
         PDFCandidateRejection::imageStreams},
        {"a Parent chain that loops", text,
         [&] {
             return mutated(text, [](QPDF& document) {
                 // Both dictionaries must be indirect objects, since a loop can be written through
                 // references alone. A search for an inherited entry goes from the page to
                 // `first`, `second` and back to `first`: without a bound or a record of visited
                 // nodes it would not end.
                 auto first = document.makeIndirectObject(QPDFObjectHandle::newDictionary());
                 auto second = document.makeIndirectObject(QPDFObjectHandle::newDictionary());
                 first.replaceKey("/Parent", second);
                 second.replaceKey("/Parent", first);
                 firstPage(document).replaceKey("/Parent", first);
             });
         },
         PDFCandidateRejection::pageSemantics},
        {"two documents without pages", noPages, [&] { return mutated(noPages, [](QPDF&) {}); }, std::nullopt},
        {"a candidate page beyond the scan budgets", text,
         [&] {
             return mutated(text, [](QPDF& document) {
                 std::string content;
                 // 120,000 lines of four bytes make 480,000 bytes and 240,000 operators. Each q is
                 // closed at once, so the nesting stays at one level and it is the number of
                 // operators that grows.
                 for (int index = 0; index < 120'000; ++index) content += "q Q\n";
                 firstPage(document).replaceKey("/Contents", document.makeIndirectObject(
                                                                 QPDFObjectHandle::newStream(&document, content)));
             });
         },
         PDFCandidateRejection::blankPage},
        {"text only, against itself: not blank", text, [&] { return text; }, std::nullopt},
        {"text only, its text removed", text,
         [&] {
             return mutated(text, [](QPDF& document) {
                 // The counterpart of the row with the image removed: the font stays in the
                 // resources, and the page counts as blank because nothing is shown any more.
                 firstPage(document).replaceKey("/Contents", document.makeIndirectObject(
                                                                 QPDFObjectHandle::newStream(&document, "")));
             });
         },
         PDFCandidateRejection::blankPage},
        {"a link to the second page, unchanged", linkToSecondPage, [&] { return linkTo(1); }, std::nullopt},
        {"a link's page target alone changed", linkToSecondPage, [&] { return linkTo(0); },
         PDFCandidateRejection::links},
        {"a named destination moved by 0.00001: matched within tolerance", namedAtHalf,
         [&] { return destinationsNear("1000.50001"); }, std::nullopt},
        {"an outline item to a third position, the named destination in place", namedAtHalfWithOutline,
         [&] { return destinationsNear("1000.5", "1000.50002"); }, std::nullopt},
        {"a named destination moved by 0.00001 and an outline item as close: no longer one match",
         namedAtHalfWithOutline, [&] { return destinationsNear("1000.50001", "1000.50002"); },
         PDFCandidateRejection::namedDestinations},
        {"a page more and the media box moved: the earlier step", text,
         [&] {
             return mutated(text, [&](QPDF& document) {
                 QPDFPageDocumentHelper pages(document);
                 // The box is moved before the page is copied, so both pages carry the changed
                 // box, and `false` appends the copy at the end. Two reasons would fit; pageCount
                 // is expected because the count is compared before any page's boxes.
                 firstPage(document).replaceKey("/MediaBox", box(media[0] + 1, media[1], media[2], media[3]));
                 pages.addPage(pages.getAllPages().front().shallowCopyPage(), false);
             });
         },
         PDFCandidateRejection::pageCount},
    };
    // Each row writes its own pair, o0.pdf and c0.pdf for the first. EXPECT lets the later rows
    // run after a failure, and the row's name says which one failed.
    int index = 0;
    for (const auto& c : cases) {
        const std::string original = write("o" + std::to_string(index) + ".pdf", c.original);
        const std::string candidate = write("c" + std::to_string(index) + ".pdf", c.candidate());
        ++index;
        EXPECT_EQ(compare(original, candidate), c.expected) << c.name;
    }
}

TEST_F(StructuralComparison, HooksInOrderAndCancellationThrows) {
    const std::string text = write("text.pdf", textPage());
    std::vector<std::int64_t> pages;
    EXPECT_EQ(compare(text, text, &pages), std::nullopt);
    // The hook receives page indexes counted from 0, once for the single page.
    EXPECT_EQ(pages, std::vector<std::int64_t>{0});

    int starts = 0;
    PDFCompressionStructuralValidator validator;
    // The counter shows that onTraversal runs even when there turns out to be no original or no
    // readable candidate: it stands at 1 and then at 2 after the two refusals below, while the
    // page hook must stay silent in both.
    validator.onTraversal = [&](const std::string&, const std::string&) { ++starts; };
    validator.onPageTraversal = [&](std::int64_t) { ADD_FAILURE() << "no page after a missing original"; };
    EXPECT_EQ(validator.rejectionCheckingCancellation(text, text, [] { return nullptr; }),
              PDFCandidateRejection::invalidPDF);
    EXPECT_EQ(starts, 1);
    // A candidate that cannot be opened: no page is reached either.
    const auto original = pdfmodel::Document::open(text);
    const std::string notPDF = write("kein.pdf", "kein PDF\n");
    EXPECT_EQ(validator.rejectionCheckingCancellation(text, notPDF, [&] { return original.get(); }),
              PDFCandidateRejection::invalidPDF);
    EXPECT_EQ(starts, 2);

    std::stop_source stop;
    stop.request_stop();
    // The scope makes this token the current one until the end of the test. Stop was requested
    // beforehand, so the comparison has to throw before it gives any answer.
    support::CancellationScope scope(stop.get_token());
    EXPECT_THROW(validator.rejectionCheckingCancellation(text, text, [&] { return original.get(); }),
                 support::CancellationError);
    // A task cancelled as a page starts: the page-semantics inventory, the
    // next to poll, notices it, which is that step's rejection; the session
    // tests the task again once the comparison returns.
    std::stop_source running;
    // The inner scope puts a fresh token in place of the stopped one. Under the outer token the
    // comparison would throw at its first check and not reach the page hook.
    support::CancellationScope runningScope(running.get_token());
    PDFCompressionStructuralValidator midway;
    midway.onPageTraversal = [&](std::int64_t) { running.request_stop(); };
    EXPECT_EQ(midway.rejectionCheckingCancellation(text, text, [&] { return original.get(); }),
              PDFCandidateRejection::pageSemantics);
    // The entry without cancellation opens the original itself and compares.
    PDFCompressionStructuralValidator plain;
    // Both tokens have been stopped by now and their scopes are still open, so a result here
    // proves that rejection() pays no attention to cancellation.
    EXPECT_EQ(plain.rejection(text, text), std::nullopt);
    // A path with no file behind it is an ordinary refusal and not an exception.
    EXPECT_EQ(plain.rejection(folder / "missing.pdf", text), PDFCandidateRejection::invalidPDF);
}

// A counting seam sets the task's token at one check after the other: each
// check reached must end the comparison by throwing the cancellation error
// right there, none may let a cancelled comparison go on or answer.
TEST_F(StructuralComparison, EveryCheckThrowsOnceTheTaskIsCancelled) {
    const std::string features = write("features.pdf", allFeatures());
    const std::string rewrite = qpdf(features, "features-qdf.pdf", "--qdf");
    const auto original = pdfmodel::Document::open(features);
    // A null original would end each run early with invalidPDF, and the count below would mean
    // nothing.
    ASSERT_TRUE(original);
    // Runs one comparison and stops the task at check number `cancelAt`. The counter is raised
    // before it is compared and so starts at 1: with 0 nothing is cancelled and the run counts the
    // checks. Both results are references, so they can still be read after the run has thrown.
    const auto countedRun = [&](int cancelAt, int& checks, std::int64_t& lastPage) {
        // A stop request cannot be taken back, so each run needs a source of its own.
        std::stop_source stop;
        support::CancellationScope scope(stop.get_token());
        // The hook requests the stop from inside the check, and that same check must already see
        // it. So the hook has to run before the token is tested.
        PDFCompressionStructuralValidator::ScopedCheckHook hook([&] {
            if (++checks == cancelAt) stop.request_stop();
        });
        PDFCompressionStructuralValidator validator;
        validator.onPageTraversal = [&](std::int64_t page) { lastPage = page; };
        return validator.rejectionCheckingCancellation(features, rewrite, [&] { return original.get(); });
    };
    int total = 0;
    std::int64_t lastPage = -1;
    ASSERT_EQ(countedRun(0, total, lastPage), std::nullopt);
    // The three pages have indexes 0 to 2; the sum below uses the same three.
    ASSERT_EQ(lastPage, 2);
    // One at the start, two in the parent-tree step; on each of the three
    // pages one as it starts, two each for its tagged and its optional
    // content, four in the blank-page test and one at its end; one after the
    // candidate's images (no mismatch: the original's are never made) and
    // three around the outline topologies.
    EXPECT_EQ(total, 1 + 2 + 3 * (1 + 2 + 2 + 4 + 1) + 1 + 3);
    // The total is 1 + 2 + 3 * 10 + 1 + 3 = 37, so the comparison runs 37 more times, each
    // cancelled one check later than the last. A check added to the validator changes the sum
    // above but not this loop.
    for (int at = 1; at <= total; ++at) {
        int checks = 0;
        std::int64_t page = -1;
        EXPECT_THROW(countedRun(at, checks, page), support::CancellationError) << "check " << at << " of " << total;
        // The throw alone would not show where it came from: a higher count would mean that the
        // cancelled check passed and a later one threw.
        EXPECT_EQ(checks, at) << "the cancelled check " << at << " let the comparison go on";
        if (at == total) {
            EXPECT_EQ(page, 2) << "the last check comes after the pages";
        }
        if (at == 1) {
            EXPECT_EQ(page, -1) << "the first check comes before the pages";
        }
    }
    // Without cancellation checks the seam is never asked.
    int unchecked = 0;
    // The counting hook is installed but no cancellation scope is open; the count must stay 0 over
    // a complete comparison that passes.
    PDFCompressionStructuralValidator::ScopedCheckHook hook([&] { ++unchecked; });
    EXPECT_EQ(PDFCompressionStructuralValidator().rejection(features, rewrite), std::nullopt);
    EXPECT_EQ(unchecked, 0);
}

// A topology that only one side breaks is refused even when the outline
// texts agree; texts that differ over sound topologies are refused too.
TEST_F(StructuralComparison, OneSidesOutlineTopologyIsJudgedApartFromTheOutlineTexts) {
    const std::string features = allFeatures();
    // The root's /Last names the first of its two items: the walk along
    // /First and /Next that makes the texts does not see it.
    const std::string lastIsFirst = mutated(features, [](QPDF& document) {
        auto outlines = document.getRoot().getKey("/Outlines");
        // /Last now refers to the same item as /First, while the items and their /Next links stay,
        // so the damage lies in the topology alone.
        outlines.replaceKey("/Last", outlines.getKey("/First"));
    });
    const std::string retitled = mutated(features, [](QPDF& document) {
        document.getRoot().getKey("/Outlines").getKey("/First").replaceKey("/Title",
                                                                          QPDFObjectHandle::newString("Beleg"));
    });
    // Reads the outline texts the way the comparison's inventory does, with cancellation switched
    // off. The inventory works on the document, so it is declared after it and destroyed before
    // it.
    const auto outlineTexts = [](const std::string& pdf) {
        const auto document = pdfmodel::Document::openBytes(pdf);
        SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
        return inventory.outlines();
    };
    // The opened document is a temporary that lives to the end of the full expression, which
    // covers the whole call to validate.
    const auto soundTopology = [](const std::string& pdf) {
        return PDFOutlineTopologyValidator::validate(*pdfmodel::Document::openBytes(pdf));
    };
    // These lines prove what the comparisons below take for granted: lastIsFirst breaks the
    // topology and keeps the texts, retitled keeps a sound topology and changes the texts. Should
    // the fixture change so that either fails, the test stops here, as the refusals would no
    // longer have a single cause.
    ASSERT_TRUE(soundTopology(features));
    ASSERT_FALSE(soundTopology(lastIsFirst));
    ASSERT_EQ(outlineTexts(lastIsFirst), outlineTexts(features));
    ASSERT_TRUE(soundTopology(retitled));
    ASSERT_NE(outlineTexts(retitled), outlineTexts(features));

    const std::string sound = write("sound.pdf", features);
    const std::string broken = write("broken.pdf", lastIsFirst);
    const std::string other = write("retitled.pdf", retitled);
    // All three give the same reason, so the messages tell them apart. The first two swap the
    // sides, because a check of the candidate's topology alone would miss an original that is
    // broken.
    EXPECT_EQ(compare(sound, broken), PDFCandidateRejection::outlines) << "broken in the candidate";
    EXPECT_EQ(compare(broken, sound), PDFCandidateRejection::outlines) << "broken in the original";
    EXPECT_EQ(compare(sound, other), PDFCandidateRejection::outlines) << "texts differ";
}

}  // namespace
}  // namespace media_compression
