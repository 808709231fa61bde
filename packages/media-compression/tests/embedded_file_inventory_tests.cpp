// The embedded-file inventory over small documents: one table of the edges
// of its rules and limits, then what the records hold and which differences
// they see.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_seed_corpus.hpp"
#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_embedded_file_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using Kind = PDFEmbeddedFileInventory::Kind;

// The /Size 17 in kPayload counts these bytes, so a change of length here must be made there too.
// The digests and the equal-length variant "Rechnung 2024-002" lean on this text as well.
const std::string kText = "Rechnung 2024-001";  // 17 bytes
// "#2F" is the PDF escape for a slash inside a name, so the subtype reads back as "text/plain" in
// the record.
const std::string kPayload = "/Type /EmbeddedFile /Subtype /text#2Fplain /Params << /Size 17 >>";
// No /EF here: file() appends it, because the payload's object number is known only once the
// stream has been added.
const std::string kFileSpec = "/Type /Filespec /F (rechnung.txt) /UF (rechnung.txt) /AFRelationship /Data";

// A document with one page and the files attached to it: by default every
// file is listed in the /EmbeddedFiles tree's one leaf and in the catalog's
// /AF. "{S}" in /EF entries stands for the file's payload stream.
class AttachmentDocument {
public:
    // Returns the object number, to be turned into "n 0 R" by PDFFixtureBuilder::reference. The
    // stream is not attached to anything until some entry refers to it.
    int stream(const std::string& entries, const std::string& data) {
        return builder_.addStreamWithLength(entries, data);
    }
    // Numbers are handed out in the order of the calls, and the case with a kid pointing back to
    // the root computes references from that order.
    int object(const std::string& body) { return builder_.add(body); }

    // A file specification over a new payload stream.
    int file(const std::string& key, const std::string& fileSpecEntries = kFileSpec,
             const std::string& payloadEntries = kPayload, const std::string& data = kText,
             const std::string& ef = "/F {S}") {
        // The payload is added before its specification, so the two take successive numbers and
        // the returned one is the higher.
        const int payload = stream(payloadEntries, data);
        std::string efEntries = ef;
        // Replaces the placeholders one by one until none is left; the reference put in holds no
        // "{S}", so the loop ends. "/F {S} /UF {S}" therefore names one stream twice, while
        // entries without a placeholder stay as given.
        for (std::size_t at; (at = efEntries.find("{S}")) != std::string::npos;)
            efEntries.replace(at, 3, PDFFixtureBuilder::reference(payload));
        // /EF comes last and is always written, so a caller's own entries must not contain another
        // one.
        const int fileSpec = object("<< " + fileSpecEntries + " /EF << " + efEntries + " >> >>");
        // Listing happens even when a test sets `tree` afterwards. The catalog's /AF then still
        // names this file, and only the tree differs from the plain document.
        list(key, fileSpec);
        return fileSpec;
    }
    // The key is PDF source text with its delimiters, "(a)" or "<61FF>". Entries keep the order of
    // the calls and are not sorted, which unsortedFixture() depends on.
    void list(const std::string& key, int fileSpec) {
        names_ += key + " " + PDFFixtureBuilder::reference(fileSpec) + " ";
        af_ += PDFFixtureBuilder::reference(fileSpec) + " ";
    }

    // Holds the value of /EmbeddedFiles as PDF text, either a dictionary or a reference to one. It
    // replaces only what names_ collected; af_ is still used.
    std::string tree;            // in place of the one leaf, unless empty
    // Being optional keeps "not set" apart from values such as "[]" or "null", which are written
    // out literally.
    std::optional<std::string> af;  // in place of the listed /AF; "-" for none
    std::string catalogExtra;
    std::string pageExtra;
    // Drops the whole /Names entry from the catalog and wins over `tree`.
    bool withoutTree = false;

    // Call it once, after the last file and field are set: each call adds another page to the
    // builder.
    std::string bytes() {
        builder_.addPage("/MediaBox [0 0 612 792] " + pageExtra);
        std::string catalog = catalogExtra;
        // With no file listed and no `tree`, this still writes a leaf with an empty /Names array;
        // only withoutTree leaves the tree out.
        if (!withoutTree)
            catalog += " /Names << /EmbeddedFiles " + (tree.empty() ? "<< /Names [" + names_ + "] >>" : tree) + " >>";
        // A document without files gets "/AF []", not a missing entry, so a case that wants no /AF
        // at all has to set "-".
        const std::string afValue = af.value_or("[" + af_ + "]");
        if (afValue != "-") catalog += " /AF " + afValue;
        builder_.setCatalogEntries(catalog);
        return builder_.bytes();
    }

private:
    PDFFixtureBuilder builder_;
    std::string names_;
    std::string af_;
};

// The document is opened for this call only and goes out of scope on return, so callers compare
// inventories after their documents are gone.
PDFEmbeddedFileInventory inventoryOf(const std::string& bytes) {
    const auto document = pdfmodel::Document::openBytes(bytes);
    // An unreadable document would look like one without attachments here. The table has a case
    // that expects none, so its test asserts first that the bytes open.
    if (!document) return PDFEmbeddedFileInventory::none();  // never expected: the tests check the kind
    return PDFEmbeddedFileInventory::inspect(document->catalog());
}

// Comparing names instead of enumerators makes a failed expectation print "verified" or "none" and
// not a raw value.
const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::verified: return "verified";
    case Kind::none: return "none";
    case Kind::unsupported: return "unsupported";
    }
    return "?";
}

// One file under a chain of Kids: the leaf lies `depth` levels below the root.
std::string nestedTree(int depth) {
    // Builds from the bottom up, since a node can refer only to an object that has its number
    // already. For depth 2 the leaf is wrapped in one Kids node, that one in a second, and the
    // last node made becomes the root. Depth 0 leaves the leaf itself as the root.
    AttachmentDocument d;
    const int fileSpec = d.file("(a)");
    int node = d.object("<< /Names [(a) " + PDFFixtureBuilder::reference(fileSpec) + "] >>");
    for (int level = 0; level < depth; ++level)
        node = d.object("<< /Kids [" + PDFFixtureBuilder::reference(node) + "] >>");
    d.tree = PDFFixtureBuilder::reference(node);
    return d.bytes();
}

// One file, and `count` empty dictionaries the audit must walk (two nodes
// each: the value and the dictionary).
std::string withDictionaries(int count) {
    // At two nodes each, 1,000 dictionaries make about 2,000 nodes and 2,100 make 4,200, just over
    // the limit of 4,096. The rest of the small document adds only a few, so the two cases fall
    // clearly on either side.
    AttachmentDocument d;
    d.file("(a)");
    std::string many = "/PieceInfo [";
    for (int index = 0; index < count; ++index) many += "<< >> ";
    d.catalogExtra = many + "]";
    return d.bytes();
}

// The document is a function, so each one is built when asked for, once for the table test and
// again for the fuzz seeds. `what` also goes into the seed's name, so rewording it renames the
// seed.
struct Case {
    std::string what;
    std::function<std::string()> document;
    Kind expected;
};

// Most cases start from the "one file" document and change one thing, so an unsupported answer can
// be put down to that change. Keep a verified neighbour next to a new refusal where there is one.
std::vector<Case> cases() {
    using D = AttachmentDocument;
    return {
        {"no tree and no AF", [] { D d; d.withoutTree = true; d.af = "-"; return d.bytes(); }, Kind::none},
        {"one file", [] { D d; d.file("(a)"); return d.bytes(); }, Kind::verified},
        {"AF without a tree", [] { D d; d.withoutTree = true; d.af = "[]"; return d.bytes(); }, Kind::unsupported},
        {"AF null without a tree", [] { D d; d.withoutTree = true; d.af = "null"; return d.bytes(); },
         Kind::unsupported},
        {"empty Names array", [] { D d; d.tree = "<< /Names [] >>"; d.af = "-"; return d.bytes(); }, Kind::unsupported},
        {"EmbeddedFiles that is no dictionary", [] { D d; d.tree = "[]"; d.af = "-"; return d.bytes(); },
         Kind::unsupported},
        {"Names together with Kids", [] {
             // The root acts as leaf and inner node at once. The file in its own /Names is
             // complete and listed in /AF.
             D d;
             const int leaf = d.object("<< /Names [] >>");
             const int fileSpec = d.file("(a)");
             d.tree = "<< /Names [(a) " + PDFFixtureBuilder::reference(fileSpec) + "] /Kids [" +
                      PDFFixtureBuilder::reference(leaf) + "] >>";
             return d.bytes();
         }, Kind::unsupported},
        {"odd count", [] {
             // Key (b) has no value after it, so the array holds three items and cannot be split
             // into pairs.
             D d;
             const int fileSpec = d.file("(a)");
             d.tree = "<< /Names [(a) " + PDFFixtureBuilder::reference(fileSpec) + " (b)] >>";
             return d.bytes();
         }, Kind::unsupported},
        {"key that is not a string", [] {
             // "/a" is a PDF name, where a name tree needs string keys.
             D d;
             const int fileSpec = d.file("(a)");
             d.tree = "<< /Names [/a " + PDFFixtureBuilder::reference(fileSpec) + "] >>";
             return d.bytes();
         }, Kind::unsupported},
        {"file specification that is a string", [] {
             // The real specification is still made and listed in /AF, but the tree's value is
             // only its file name.
             D d;
             d.file("(a)");
             d.tree = "<< /Names [(a) (rechnung.txt)] >>";
             return d.bytes();
         }, Kind::unsupported},
        {"kids over two leaves", [] {
             // The keys rise from the left leaf to the right one, and /AF lists both files in the
             // same order.
             D d;
             const int first = d.file("(a)");
             const int second = d.file("(b)");
             const int left = d.object("<< /Names [(a) " + PDFFixtureBuilder::reference(first) + "] >>");
             const int right = d.object("<< /Names [(b) " + PDFFixtureBuilder::reference(second) + "] >>");
             d.tree = "<< /Kids [" + PDFFixtureBuilder::reference(left) + " " + PDFFixtureBuilder::reference(right) +
                      "] >>";
             return d.bytes();
         }, Kind::verified},
        {"a kid twice", [] {
             // There is no loop here: one valid leaf is merely reached by two links, and that
             // alone is refused.
             D d;
             const int fileSpec = d.file("(a)");
             const int leaf = d.object("<< /Names [(a) " + PDFFixtureBuilder::reference(fileSpec) + "] >>");
             d.tree = "<< /Kids [" + PDFFixtureBuilder::reference(leaf) + " " + PDFFixtureBuilder::reference(leaf) +
                      "] >>";
             return d.bytes();
         }, Kind::unsupported},
        {"kid pointing back to the root", [] {
             // The tree is a loop that needs references to objects not yet added, so their numbers
             // are computed. If fileSpec is 5, the root is 6, its kid 7 and the leaf 8. Another
             // object added in between would shift them and break the loop.
             D d;
             const int fileSpec = d.file("(a)");
             const int root = d.object("<< /Kids [" + std::to_string(fileSpec + 2) + " 0 R] >>");
             // This is object fileSpec + 2. It names the valid leaf first and the root second, so
             // a walk in order finds a good entry before it meets the link back.
             d.object("<< /Kids [" + PDFFixtureBuilder::reference(fileSpec + 3) + " " +
                      PDFFixtureBuilder::reference(root) + "] >>");
             // Must be the next object added, as the kid above already refers to it as fileSpec +
             // 3.
             d.object("<< /Names [(a) " + PDFFixtureBuilder::reference(fileSpec) + "] >>");
             d.tree = PDFFixtureBuilder::reference(root);
             return d.bytes();
         }, Kind::unsupported},
        {"leaf 128 Kids deep", [] { return nestedTree(128); }, Kind::verified},
        {"leaf 129 Kids deep", [] { return nestedTree(129); }, Kind::unsupported},
        {"catalog reaching about 2,000 objects", [] { return withDictionaries(1000); }, Kind::verified},
        {"catalog reaching more than the audit's 4,096 nodes", [] { return withDictionaries(2100); },
         Kind::unsupported},
        {"kid that is not a dictionary", [] {
             // The kid is a string equal to the key, not a node.
             D d;
             d.file("(a)");
             d.tree = "<< /Kids [(a)] >>";
             return d.bytes();
         }, Kind::unsupported},
        {"Filespec without AFRelationship",
         [] { D d; d.file("(a)", "/Type /Filespec /F (rechnung.txt)"); return d.bytes(); }, Kind::unsupported},
        {"Filespec with the wrong Type",
         [] { D d; d.file("(a)", "/Type /F /F (rechnung.txt) /AFRelationship /Data"); return d.bytes(); },
         Kind::unsupported},
        {"Filespec without F",
         [] { D d; d.file("(a)", "/Type /Filespec /UF (rechnung.txt) /AFRelationship /Data"); return d.bytes(); },
         Kind::unsupported},
        {"Filespec with a stream in its metadata", [] {
             // The stream hangs on the specification under /Thumb, outside /EF, so it is no
             // payload of the file.
             D d;
             const int thumbnail = d.stream("", "x");
             d.file("(a)", kFileSpec + " /Thumb " + PDFFixtureBuilder::reference(thumbnail));
             return d.bytes();
         }, Kind::unsupported},
        {"EF with UF only", [] { D d; d.file("(a)", kFileSpec, kPayload, kText, "/UF {S}"); return d.bytes(); },
         Kind::unsupported},
        {"EF with F and UF on one stream",
         [] { D d; d.file("(a)", kFileSpec, kPayload, kText, "/F {S} /UF {S}"); return d.bytes(); }, Kind::verified},
        {"EF with another key",
         [] { D d; d.file("(a)", kFileSpec, kPayload, kText, "/F {S} /DOS {S}"); return d.bytes(); },
         Kind::unsupported},
        {"EF with F and UF decoding differently", [] {
             // Both texts are 17 bytes long, so /Size 17 holds for either stream and only the last
             // digit tells them apart.
             D d;
             const int other = d.stream(kPayload, "Rechnung 2024-002");
             d.file("(a)", kFileSpec, kPayload, kText, "/F {S} /UF " + PDFFixtureBuilder::reference(other));
             return d.bytes();
         }, Kind::unsupported},
        {"EF with F and UF decoding alike", [] {
             // Two separate streams, one plain and one Flate, are accepted because their decoded
             // bytes agree; the stored bytes need not.
             D d;
             const int other = d.stream(kPayload + " /Filter /FlateDecode", testing::flateCompressed(kText));
             d.file("(a)", kFileSpec, kPayload, kText, "/F {S} /UF " + PDFFixtureBuilder::reference(other));
             return d.bytes();
         }, Kind::verified},
        {"payload whose last filter is DCT",
         [] { D d; d.file("(a)", kFileSpec, kPayload + " /Filter /DCTDecode"); return d.bytes(); },
         Kind::unsupported},
        {"payload of Flate over DCT", [] {
             // The data really is Flate, so the first filter could be undone; the refusal comes
             // from the DCT filter behind it.
             D d;
             d.file("(a)", kFileSpec, kPayload + " /Filter [/FlateDecode /DCTDecode]", testing::flateCompressed(kText));
             return d.bytes();
         }, Kind::unsupported},
        {"payload of Flate", [] {
             // /Size 17 holds although the stored stream is compressed: it is measured against the
             // decoded bytes.
             D d;
             d.file("(a)", kFileSpec, kPayload + " /Filter /FlateDecode", testing::flateCompressed(kText));
             return d.bytes();
         }, Kind::verified},
        {"payload stream of another Type",
         [] { D d; d.file("(a)", kFileSpec, "/Type /XObject /Params << /Size 17 >>"); return d.bytes(); },
         Kind::unsupported},
        {"Params Size that differs from the decoded size", [] {
             // The text decodes to 17 bytes and /Size says 16, so being off by one is enough for a
             // refusal.
             D d;
             d.file("(a)", kFileSpec, "/Type /EmbeddedFile /Filter /FlateDecode /Params << /Size 16 >>",
                    testing::flateCompressed(kText));
             return d.bytes();
         }, Kind::unsupported},
        {"Params without Size",
         [] { D d; d.file("(a)", kFileSpec, "/Type /EmbeddedFile /Params << /CheckSum <00> >>"); return d.bytes(); },
         Kind::verified},
        {"Params that is no dictionary",
         [] { D d; d.file("(a)", kFileSpec, "/Type /EmbeddedFile /Params 17"); return d.bytes(); },
         Kind::unsupported},
        {"catalog AF leaving a specification out", [] {
             // The tree lists both files and /AF only the first.
             D d;
             const int first = d.file("(a)");
             d.file("(b)");
             d.af = "[" + PDFFixtureBuilder::reference(first) + "]";
             return d.bytes();
         }, Kind::unsupported},
        {"catalog AF listing one twice", [] {
             // The tree has the specification once, so a repeat in /AF counts as a difference even
             // though both name the same files.
             D d;
             const int first = d.file("(a)");
             d.af = "[" + PDFFixtureBuilder::reference(first) + " " + PDFFixtureBuilder::reference(first) + "]";
             return d.bytes();
         }, Kind::unsupported},
        {"catalog AF listing an extra one", [] {
             // The extra specification is an object of its own that the tree never mentions.
             D d;
             const int first = d.file("(a)");
             const int extra = d.object("<< /Type /Filespec /F (x.txt) /AFRelationship /Data >>");
             d.af = "[" + PDFFixtureBuilder::reference(first) + " " + PDFFixtureBuilder::reference(extra) + "]";
             return d.bytes();
         }, Kind::unsupported},
        {"catalog AF that is no array", [] { D d; d.file("(a)"); d.af = "-"; return d.bytes(); }, Kind::unsupported},
        {"one specification under two keys listed once", [] {
             // file() ran once, so /AF holds one reference while the tree holds two. The
             // comparison is thus over distinct specifications, not over tree entries.
             D d;
             const int fileSpec = d.file("(a)");
             d.tree = "<< /Names [(a) " + PDFFixtureBuilder::reference(fileSpec) + " (b) " +
                      PDFFixtureBuilder::reference(fileSpec) + "] >>";
             return d.bytes();
         }, Kind::verified},
        {"attachment annotation on a page", [] {
             // The annotation names no file at all; its subtype alone is enough for a refusal. The
             // link annotation in the next case shows that annotations as such are accepted.
             D d;
             d.file("(a)");
             d.pageExtra = "/Annots [<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 10 10] >>]";
             return d.bytes();
         }, Kind::unsupported},
        {"link annotation on a page", [] {
             D d;
             d.file("(a)");
             d.pageExtra = "/Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>]";
             return d.bytes();
         }, Kind::verified},
        {"AF on a page", [] {
             // The page names a specification that the tree and the catalog's /AF already list, so
             // it is the place that is refused, not an unknown file.
             D d;
             const int fileSpec = d.file("(a)");
             d.pageExtra = "/AF [" + PDFFixtureBuilder::reference(fileSpec) + "]";
             return d.bytes();
         }, Kind::unsupported},
        {"EmbeddedFile stream outside the tree", [] {
             // The stream is reached only through the catalog's /PieceInfo and gives itself away
             // by its /Type. This is what the walk over the catalog's objects is for.
             D d;
             d.file("(a)");
             const int stray = d.stream("/Type /EmbeddedFile", "versteckt");
             d.catalogExtra = "/PieceInfo << /Data " + PDFFixtureBuilder::reference(stray) + " >>";
             return d.bytes();
         }, Kind::unsupported},
        {"128 entries", [] {
             // Counting from 1000 gives the keys four digits, "1000" to "1127", so their byte
             // order is their numeric order. Counted from 0, "10" would sort before "2".
             D d;
             for (int index = 0; index < 128; ++index)
                 d.file("(" + std::to_string(1000 + index) + ")", "/Type /Filespec /F (f) /AFRelationship /Data",
                        "/Type /EmbeddedFile", "x");
             return d.bytes();
         }, Kind::verified},
        {"129 entries", [] {
             D d;
             // Same shape as the case before with one file more, keys "1000" to "1128", so only
             // the number of entries differs.
             for (int index = 0; index < 129; ++index)
                 d.file("(" + std::to_string(1000 + index) + ")", "/Type /Filespec /F (f) /AFRelationship /Data",
                        "/Type /EmbeddedFile", "x");
             return d.bytes();
         }, Kind::unsupported},
    };
}

TEST(EmbeddedFileInventory, AnswersVerifiedNoneOrUnsupported) {
    for (const auto& c : cases()) {
        const std::string bytes = c.document();
        // Without this, an unreadable fixture would pass as Kind::none. It stops the loop at the
        // first such document, while a wrong answer below lets the remaining cases run.
        ASSERT_TRUE(pdfmodel::Document::openBytes(bytes)) << c.what;
        EXPECT_STREQ(kindName(inventoryOf(bytes).kind()), kindName(c.expected)) << c.what;
    }
}

// The documents of the behaviours below.
std::string recordFixture() {
    // Predictor 1 means no prediction, so the decoded bytes stay the same and /DecodeParms shows
    // up only as metadata.
    AttachmentDocument d;
    d.file("(a)", kFileSpec + " /Desc (Rechnung)", kPayload + " /Filter /FlateDecode /DecodeParms << /Predictor 1 >>",
           testing::flateCompressed(kText), "/F {S} /UF {S}");
    return d.bytes();
}

std::string sharedStreamFixture() {
    AttachmentDocument d;
    d.file("(a)", kFileSpec, kPayload + " /Filter /FlateDecode", testing::flateCompressed(kText), "/F {S} /UF {S}");
    return d.bytes();
}

// Files go in as b, a, 61 FF, which is out of order. "<61FF>" is "a" followed by a byte beyond
// ASCII, so it tests a common prefix and a high byte together.
std::string unsortedFixture() {
    AttachmentDocument d;
    d.file("(b)", "/Type /Filespec /F (b.txt) /AFRelationship /Source");
    d.file("(a)", "/Type /Filespec /F (a.txt) /AFRelationship /Data");
    d.file("<61FF>", "/Type /Filespec /F (c.txt) /AFRelationship /Data");
    return d.bytes();
}

// One payload is already Flate and shared by /F and /UF, the other is stored plain and has no
// /Params, so the rewrite meets both kinds.
std::string rewriteFixture() {
    AttachmentDocument d;
    d.file("(a)", kFileSpec, kPayload + " /Filter /FlateDecode", testing::flateCompressed(kText), "/F {S} /UF {S}");
    d.file("(b)", "/Type /Filespec /F (b.txt) /AFRelationship /Supplement", "/Type /EmbeddedFile", kText + kText);
    return d.bytes();
}


TEST(EmbeddedFileInventory, RecordHoldsNamesMetadataAndTheDecodedPayloadDigest) {
    support::testing::TemporaryFolder folder;
    {
        // The plain text goes to disk so that sha256sum can give a digest computed apart from the
        // library under test.
        std::FILE* file = std::fopen((folder / "payload").c_str(), "wb");
        std::fwrite(kText.data(), 1, kText.size(), file);
        std::fclose(file);
    }
    const auto inventory = inventoryOf(recordFixture());
    ASSERT_EQ(inventory.kind(), Kind::verified);
    ASSERT_EQ(inventory.records().size(), 1u);
    const auto& record = inventory.records()[0];
    // Strings are kept as lower-case hex of their bytes: 61 is "a".
    EXPECT_EQ(record.nameTreeKey, "61");
    EXPECT_EQ(record.fileName, "726563686e756e672e747874");  // rechnung.txt
    EXPECT_EQ(record.unicodeFileName, "726563686e756e672e747874");
    EXPECT_EQ(record.relationship, "Data");
    // Entries come sorted by key and joined by "|", with "n:" before names and "s:" before strings
    // in hex. /EF is left out here; the payloads below stand for it.
    EXPECT_EQ(record.fileSpecMetadata,
              "AFRelationship=n:Data|Desc=s:526563686e756e67|F=s:726563686e756e672e747874|Type=n:Filespec|"
              "UF=s:726563686e756e672e747874");
    const std::string digest = support::testing::sha256sumOf(folder / "payload");
    // /Filter and /Length do not appear in the metadata, but /DecodeParms does. Integers carry
    // "i:" and nested dictionaries stand in braces.
    const PDFEmbeddedFileInventory::Payload payload{
        "F", "text/plain", "DecodeParms={Predictor=i:1}|Params={Size=i:17}|Subtype=n:text/plain|Type=n:EmbeddedFile",
        digest};
    // Both /EF keys point to one stream, so the second payload may differ in its mapping only.
    auto unicodePayload = payload;
    unicodePayload.mapping = "UF";
    EXPECT_EQ(record.payloads, (std::vector<PDFEmbeddedFileInventory::Payload>{payload, unicodePayload}));
}

TEST(EmbeddedFileInventory, OneStreamUnderFAndUFIsDecodedOnce) {
    const auto document = pdfmodel::Document::openBytes(sharedStreamFixture());
    ASSERT_TRUE(document);
    // The counter is shared by the whole program, so only a difference means anything. It is read
    // after opening, which keeps decoding done by the opening out of the count.
    const auto before = PDFBoundedStreamData::decodeCount();
    const auto inventory = PDFEmbeddedFileInventory::inspect(document->catalog());
    EXPECT_EQ(PDFBoundedStreamData::decodeCount() - before, 1u);
    ASSERT_EQ(inventory.kind(), Kind::verified);
    EXPECT_EQ(inventory.records()[0].payloads.size(), 2u);
}

TEST(EmbeddedFileInventory, RecordsComeOutSortedByKeyBytes) {
    const auto inventory = inventoryOf(unsortedFixture());
    ASSERT_EQ(inventory.kind(), Kind::verified);
    std::vector<std::string> keys;
    for (const auto& record : inventory.records()) keys.push_back(record.nameTreeKey + " " + record.relationship);
    // The shorter key comes before the longer one it begins, and 61ff before 62. The relationship
    // beside each key shows that a record kept its own specification through the sorting.
    EXPECT_EQ(keys, (std::vector<std::string>{"61 Data", "61ff Data", "62 Source"}));
}

// Two documents with one file each, which differ only as given.
struct Pair {
    // `what` names the difference and also goes into two fuzz seed names. `equal` says whether the
    // inventories should still compare equal.
    std::string what;
    std::string firstFileSpec, firstPayload, firstData;
    std::string secondFileSpec, secondPayload, secondData;
    bool equal;

    std::string first() const {
        AttachmentDocument d;
        d.file("(a)", firstFileSpec, firstPayload, firstData);
        return d.bytes();
    }
    std::string second() const {
        AttachmentDocument d;
        d.file("(a)", secondFileSpec, secondPayload, secondData);
        return d.bytes();
    }
};

std::vector<Pair> pairs() {
    // Compressed once, so the DecodeParms pair stores identical bytes on both sides and differs in
    // its dictionary alone.
    const std::string flate = testing::flateCompressed(kText);
    // Only the first pair is equal: filter and stored length are not recorded. Predictor 1 changes
    // no decoded byte and still counts, as metadata. The last pair has no /Params and texts of
    // equal length, so the digest alone must tell them apart.
    return {
        {"Filter and Length", kFileSpec, kPayload, kText, kFileSpec, kPayload + " /Filter /FlateDecode", flate, true},
        {"DecodeParms", kFileSpec, kPayload + " /Filter /FlateDecode", flate, kFileSpec,
         kPayload + " /Filter /FlateDecode /DecodeParms << /Predictor 1 >>", flate, false},
        {"Params date", kFileSpec, "/Type /EmbeddedFile /Params << /ModDate (D:20240101120000) >>", kText, kFileSpec,
         "/Type /EmbeddedFile /Params << /ModDate (D:20240102120000) >>", kText, false},
        {"Desc", kFileSpec + " /Desc (Rechnung)", kPayload, kText, kFileSpec + " /Desc (Gutschrift)", kPayload, kText,
         false},
        {"payload bytes", kFileSpec, "/Type /EmbeddedFile", kText, kFileSpec, "/Type /EmbeddedFile",
         "Rechnung 2024-002", false},
    };
}

TEST(EmbeddedFileInventory, RecordsSeeMetadataButNotTheEncoding) {
    for (const auto& pair : pairs()) {
        const auto a = inventoryOf(pair.first());
        const auto b = inventoryOf(pair.second());
        // Two unsupported inventories compare equal, so the kinds are checked before equality can
        // mean anything.
        ASSERT_EQ(a.kind(), Kind::verified) << pair.what;
        ASSERT_EQ(b.kind(), Kind::verified) << pair.what;
        EXPECT_EQ(a == b, pair.equal) << pair.what;
    }
}

TEST(EmbeddedFileInventory, RecordsSurviveAQpdfRewriteThatRecompressesPayloads) {
    const std::string original = rewriteFixture();
    support::testing::TemporaryFolder folder;
    {
        std::FILE* file = std::fopen((folder / "original.pdf").c_str(), "wb");
        std::fwrite(original.data(), 1, original.size(), file);
        std::fclose(file);
    }
    // Packing objects into object streams and compressing again at level 9 changes the file's
    // layout and its encoded payloads, while the decoded content stays. Paths are quoted because
    // the command is one shell line.
    support::testing::commandOutput("qpdf --object-streams=generate --recompress-flate --compression-level=9 " +
                                    support::testing::shellQuoted(folder / "original.pdf") + " " +
                                    support::testing::shellQuoted(folder / "rewritten.pdf"));
    const auto rewritten = pdfmodel::Document::open(folder / "rewritten.pdf");
    ASSERT_TRUE(rewritten);
    const auto before = inventoryOf(original);
    // Rules out that both sides are equal merely for being unsupported.
    ASSERT_EQ(before.kind(), Kind::verified);
    EXPECT_EQ(PDFEmbeddedFileInventory::inspect(rewritten->catalog()), before);
}

TEST(EmbeddedFileInventory, WithoutACatalogIsUnsupported) {
    // No catalog at all counts as unsupported and not as none, so a missing catalog is never
    // reported as a document without attachments.
    EXPECT_EQ(PDFEmbeddedFileInventory::inspect(std::nullopt), PDFEmbeddedFileInventory::unsupported());
    // The same holds for a catalog that is there but is an array, not a dictionary.
    EXPECT_EQ(PDFEmbeddedFileInventory::inspect(pdfmodel::PdfObj(QPDFObjectHandle::newArray())),
              PDFEmbeddedFileInventory::unsupported());
}

TEST(EmbeddedFileInventory, FixturesAreFuzzSeeds) {
    // The documents are built anew from the same functions as above, so a changed fixture or a
    // reworded case also changes what is expected of the seeds.
    for (const auto& c : cases()) testing::expectFuzzSeed(testing::seedName("embedded-files", c.what), c.document());
    testing::expectFuzzSeed("embedded-files-record.pdf", recordFixture());
    testing::expectFuzzSeed("embedded-files-shared-stream.pdf", sharedStreamFixture());
    testing::expectFuzzSeed("embedded-files-unsorted.pdf", unsortedFixture());
    testing::expectFuzzSeed("embedded-files-rewrite.pdf", rewriteFixture());
    for (const auto& pair : pairs()) {
        // The suffixes keep the two halves of a pair under separate names.
        testing::expectFuzzSeed(testing::seedName("embedded-files-pair", pair.what + " first"), pair.first());
        testing::expectFuzzSeed(testing::seedName("embedded-files-pair", pair.what + " second"), pair.second());
    }
}

}  // namespace
}  // namespace media_compression
