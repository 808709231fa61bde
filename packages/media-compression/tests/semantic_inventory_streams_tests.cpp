// Streams, resources and object references in the semantic inventory, and
// the inventory's independence of how a document is written: every object
// of the all-features document keeps its text when qpdf rewrites the file
// with object streams and recompressed Flate.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_seed_corpus.hpp"

#include <qpdf/QPDF.hh>

#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/all_features_document.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/sha256.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

using media_compression::testing::flateCompressed;
using media_compression::testing::PDFFixtureBuilder;
using Failure = SemanticPDFInventory::Failure;

// Selects which inventory entry point textOf calls. The same object can read differently through
// each: a stream without /Subtype gives stream:... as a value and obj:unknown:... as a reference.
enum class Operation { value, objectReference, resources };

// The text of one object, or "limit <context>" / "unknown".
std::string textOf(SemanticPDFInventory& inventory, const pdfmodel::PdfObj& object, Operation operation) {
    // The node and byte counts add up across calls until a reset. Without this line objectTexts,
    // which sends one inventory through many objects, could report a limit that belongs to earlier
    // objects.
    inventory.reset(SemanticPDFInventory::Budget::standard);
    try {
        switch (operation) {
        case Operation::value: return inventory.semanticValue(object, 0);
        case Operation::objectReference: return inventory.objectReferenceValue(object, 0);
        case Operation::resources: return inventory.resourceValuesFingerprint(object, 0);
        }
    } catch (const Failure& failure) {
        // An unknown value is reported without its context here, while a limit carries it. The
        // fallback text keeps a limit that recorded no context from raising a second exception
        // inside the handler.
        if (failure.failureCase() == Failure::Case::unknown) return "unknown";
        return "limit " + inventory.limitContext().value_or("(no context)");
    }
    return "unreached";
}

// One stream (or dictionary) object as the last object of a document with
// one page, or with none.
struct Probe {
    // Includes its own << >> and /Length, so that a row can state a length that is negative or a
    // real number. Being empty is also what makes textOf add data as a plain object.
    std::string dictionary;  // written exactly; empty for a plain object
    std::string data;        // the stream's bytes, or the object's body
    bool withPage = true;
    Operation operation = Operation::value;
};

std::string textOf(const Probe& probe) {
    PDFFixtureBuilder builder;
    if (probe.withPage) builder.addPage();
    else builder.setKids("[]", 0);
    // The builder returns the object number, which the lookup below uses with generation 0. The
    // probe's object comes last, so its number depends on whether a page was added before it.
    const int number = probe.dictionary.empty() ? builder.add(probe.data) : builder.addStream(probe.dictionary, probe.data);
    const auto document = pdfmodel::Document::openBytes(builder.bytes());
    if (!document) return "document cannot be opened";
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    return textOf(inventory, pdfmodel::PdfObj(document->qpdf().getObjectByID(number, 0)), probe.operation);
}

std::string lengthOf(const std::string& data) { return std::to_string(data.size()); }

Probe stream(const std::string& entries, const std::string& data, Operation operation = Operation::value) {
    return {"<< " + entries + " /Length " + lengthOf(data) + " >>", data, true, operation};
}

TEST(SemanticInventoryStreams, GiveStreamsTheirTexts) {
    const media_compression::testing::GermanNumericLocale german;
    const std::string content = "q 0 0 1 rg 0 0 100 100 re f Q\n";
    const std::string flate = flateCompressed(content);
    // Taken over the bytes before encoding. The raw, Flate and hexadecimal rows share it, so the
    // digest has to come from decoded data, and neither /Filter nor /Length may appear in the
    // text.
    const std::string digest = support::sha256Hex(content);
    const std::string form = "0 0 m 10 10 l S\n";
    struct Row {
        const char* what;
        Probe probe;
        std::string expected;  // exact, or a prefix when it ends with "..."
    };
    // Images become a fixed text whatever their pixels, size or colour model, apart from the :mask
    // suffix when ImageMask is true. Other decodable streams give their entries sorted by key and
    // then a digest: content under /Marker 1 reads stream:Marker=r:1.0: followed by the hash. A
    // stream that cannot be decoded gives stream-unverified: with its entries and no digest, and
    // there the resource name F1 stays in the text. A /Length that is negative or written as 5.0
    // ends in a limit.
    const std::vector<Row> rows = {
        {"an RGB image", stream("/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                std::string(6, 'x')),
         "image-ref"},
        {"the image with another filter, size and colour model",
         stream("/Subtype /Image /Width 6 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                flateCompressed(std::string(6, 'x'))),
         "image-ref"},
        {"an image mask", stream("/Subtype /Image /ImageMask true /Width 8 /Height 1", "\xAA"), "image-ref:mask"},
        {"an image whose ImageMask is false", stream("/Subtype /Image /ImageMask false /Width 8 /Height 1", "\xAA"),
         "image-ref"},
        {"plain content", stream("/Marker 1", content), "stream:Marker=r:1.0:" + digest},
        {"the content recompressed", stream("/Marker 1 /Filter /FlateDecode", flate),
         "stream:Marker=r:1.0:" + digest},
        {"the content in hexadecimal", stream("/Marker 1 /Filter /ASCIIHexDecode",
                                              "71 20 30 20 30 20 31 20 72 67 20 30 20 30 20 31 30 30 20 31 30 30 20 "
                                              "72 65 20 66 20 51 0A>"),
         "stream:Marker=r:1.0:" + digest},
        {"a negative /Length", {"<< /Length -5 >>", "abcde"}, "limit length"},
        {"a /Length that is no integer", {"<< /Length 5.0 >>", "abcde"}, "limit length"},
        {"a form in a document without pages",
         {"<< /Subtype /Form /BBox [0 0 10 10] /Length " + lengthOf(form) + " >>", form, false}, "limit form-without-page"},
        {"a form", stream("/Subtype /Form /BBox [0 0 10 10]", form), "stream:BBox=r:0.0,r:0.0,r:10.0,r:10.0,Subtype=n:Form:..."},
        {"a filter the bounded copy does not decode", stream("/Marker 1 /Filter /CCITTFaxDecode /Resources << /Font << /F1 << /A 1 >> >> >>", "abc"),
         "stream-unverified:Marker=r:1.0,Resources={Font={F1={A=r:1.0}}}"},
        {"damaged Flate data", stream("/Marker 2 /Filter /FlateDecode", "not flate"), "stream-unverified:Marker=r:2.0"},
        {"a stream without Subtype by reference", stream("/Marker 1", content, Operation::objectReference),
         "obj:unknown:Marker=r:1.0:" + digest},
        {"a form by reference is digested by its bytes",
         stream("/Subtype /Form /BBox [0 0 10 10]", form, Operation::objectReference),
         "obj:Form:BBox=r:0.0,r:0.0,r:10.0,r:10.0,Subtype=n:Form:" + support::sha256Hex(form)},
        {"an image by reference", stream("/Subtype /Image /Width 1 /Height 1", "x", Operation::objectReference),
         "image-ref"},
        {"a refused stream by reference", stream("/Filter /JBIG2Decode", "abc", Operation::objectReference),
         "stream-unverified:"},
        {"a dictionary by reference", {"", "<< /B 1 >>", true, Operation::objectReference}, "B=r:1.0"},
    };
    for (const auto& row : rows) {
        const std::string text = textOf(row.probe);
        // The three dots are cut off and the rest is matched as a prefix. The form row uses this,
        // since the digest of its drawing events is not spelled out here; by reference the same
        // form is digested by its bytes and can be compared in full.
        if (row.expected.ends_with("..."))
            EXPECT_TRUE(text.starts_with(row.expected.substr(0, row.expected.size() - 3))) << row.what << ": " << text;
        else
            EXPECT_EQ(text, row.expected) << row.what;
    }
}

TEST(SemanticInventoryStreams, FormsAreTheirEventsAndResourcesTheirValues) {
    const media_compression::testing::GermanNumericLocale german;
    const std::string form = "0 0 m 10 10 l S\n";
    const std::string entries = "/Subtype /Form /BBox [0 0 10 10]";
    // The same drawing stored raw and as Flate is one form; another drawing is not.
    const std::string raw = textOf(stream(entries, form));
    EXPECT_EQ(textOf(stream(entries + " /Filter /FlateDecode", flateCompressed(form))), raw);
    // One changed coordinate, 10 to 20, must show in the text. This also guards the comparison
    // above, which two identical failure texts would satisfy.
    EXPECT_NE(textOf(stream(entries, "0 0 m 10 20 l S\n")), raw);

    struct Row {
        const char* what;
        std::string resources;
    };
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >>";
    const std::string baseline = "<< /Font << /F1 " + font + " >> /XObject << /A 4 0 R /B 5 0 R >> >>";
    const std::vector<Row> equal = {
        {"another font name", "<< /Font << /Zz9 " + font + " >> /XObject << /A 4 0 R /B 5 0 R >> >>"},
        {"swapped XObject names", "<< /Font << /F1 " + font + " >> /XObject << /B 4 0 R /A 5 0 R >> >>"},
        {"an added ProcSet", "<< /ProcSet [/PDF /Text] /Font << /F1 " + font + " >> /XObject << /A 4 0 R /B 5 0 R >> >>"},
        {"another subset prefix", "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /QWERTZ+Helvetica >> >> "
                                  "/XObject << /A 4 0 R /B 5 0 R >> >>"},
    };
    const std::vector<Row> different = {
        {"another font", "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> >> "
                         "/XObject << /A 4 0 R /B 5 0 R >> >>"},
        {"one XObject fewer", "<< /Font << /F1 " + font + " >> /XObject << /A 4 0 R >> >>"},
    };
    // The page is object 3, the two dictionaries are 4 and 5, and the resources come last as 6.
    // Adding anything before them would shift the references written into the rows.
    auto resourcesText = [&](const std::string& resources) {
        PDFFixtureBuilder builder;
        builder.addPage();
        builder.add("<< /Kind /Other >>");    // 4
        builder.add("<< /Kind /Another >>");  // 5
        const int number = builder.add(resources);
        const auto document = pdfmodel::Document::openBytes(builder.bytes());
        if (!document) return std::string("document cannot be opened");
        SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
        return textOf(inventory, pdfmodel::PdfObj(document->qpdf().getObjectByID(number, 0)), Operation::resources);
    };
    const std::string expected = resourcesText(baseline);
    // The values are sorted by their own text and their names dropped: A points to Kind Other and
    // B to Kind Another, yet Another comes first. That is why swapping A and B, or renaming F1 to
    // Zz9, leaves the text as it is. Pinning the literal text also keeps the loops below from
    // comparing one failure text with another.
    EXPECT_EQ(expected, "Font=[BaseFont=n:Helvetica,Subtype=n:Type1,Type=n:Font],XObject=[Kind=n:Another,Kind=n:Other]");
    for (const auto& row : equal) EXPECT_EQ(resourcesText(row.resources), expected) << row.what;
    for (const auto& row : different) EXPECT_NE(resourcesText(row.resources), expected) << row.what;
    // Resources that are no dictionary are plain values.
    EXPECT_EQ(resourcesText("[1 2]"), "r:1.0,r:2.0");
}

// Round-trips the document through the qpdf command line tool and returns the new file's bytes, or
// an empty string when the command ends with a nonzero status. The folder is a local object, so
// the result is read into memory before the function ends.
std::string rewrittenWithObjectStreams(const std::string& pdf) {
    const support::testing::TemporaryFolder folder;
    support::testing::writeFile(folder / "in.pdf", pdf);
    // Flate data that is already compressed is normally copied by qpdf as it is;
    // --recompress-flate makes it encode the streams again at the given level. The paths are
    // quoted because the command passes through a shell.
    const std::string command = "qpdf --object-streams=generate --recompress-flate --compression-level=9 " +
                                support::testing::shellQuoted(folder / "in.pdf") + " " +
                                support::testing::shellQuoted(folder / "out.pdf");
    if (std::system(command.c_str()) != 0) return {};
    return support::testing::readFile(folder / "out.pdf");
}

// The texts of every indirect object but the file's own object and
// cross-reference streams, sorted: a rewrite renumbers the objects.
std::vector<std::string> objectTexts(const std::string& pdf) {
    const auto document = pdfmodel::Document::openBytes(pdf);
    if (!document) return {"document cannot be opened"};
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    std::vector<std::string> texts;
    for (const auto& handle : document->qpdf().getAllObjects()) {
        const pdfmodel::PdfObj object(handle);
        // Object and cross-reference streams carry the file's layout, and the rewrite adds them,
        // so counting them would make the two lists differ in length. Streams of other types, or
        // without /Type, are kept.
        if (object.is(pdfmodel::PdfType::stream)) {
            const auto type = object.streamDictionary()->get("Type");
            if (type && (type->name() == "ObjStm" || type->name() == "XRef")) continue;
        }
        texts.push_back(textOf(inventory, object, Operation::value));
    }
    // Sorting keeps duplicates, so comparing two results also compares how often each text occurs.
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST(SemanticInventoryStreams, ObjectTextsSurviveARewriteWithObjectStreams) {
    const media_compression::testing::GermanNumericLocale german;
    const std::string original = media_compression::testing::allFeaturesDocument();
    const std::string rewritten = rewrittenWithObjectStreams(original);
    ASSERT_FALSE(rewritten.empty());
    // The dictionary of an object stream stays readable in the file, so finding the name shows
    // that the rewrite did pack objects; without it the comparison could pass on a nearly
    // unchanged file.
    ASSERT_NE(rewritten.find("/ObjStm"), std::string::npos);
    const auto before = objectTexts(original);
    const auto after = objectTexts(rewritten);
    // Checked before the comparison, so that two lists of the same single failure cannot pass as
    // equal. An object added to or removed from the all-features document changes this number.
    ASSERT_EQ(before.size(), 35u);
    EXPECT_EQ(after, before);
    // The document exercises what the texts are made of.
    const auto has = [&](const std::string& part) {
        return std::any_of(before.begin(), before.end(), [&](const std::string& t) { return t.find(part) != t.npos; });
    };
    for (const char* part : {"page:0", "page:2", "image-ref", "image-ref:mask", "stream:", "Subtype=n:Form",
                             "BaseFont=n:Helvetica", "Resources=ExtGState=[", "s:Rechnung"})
        EXPECT_TRUE(has(part)) << part;
    // The grammar meets the document's own cycles (outline items and their
    // parents, structure elements and theirs) as a limit: the catalog, the
    // outline root and items, the structure tree root, element and parent
    // tree, the article thread and its two beads. The texts of the
    // fingerprints that walk them come elsewhere.
    EXPECT_EQ(std::count(before.begin(), before.end(), "limit cycle:semantic@"), 10);
    // An unknown would mean a value outside the grammar, and the same number of them on both sides
    // would pass the comparison above unnoticed.
    EXPECT_EQ(std::count(before.begin(), before.end(), "unknown"), 0);
}

TEST(SemanticInventoryStreams, DocumentsAreFuzzSeeds) {
    testing::expectFuzzSeed("semantic-all-features.pdf", media_compression::testing::allFeaturesDocument());
}

}  // namespace
}  // namespace media_compression
