// The catalog, document information, page and annotation texts of the
// semantic inventory: tables of small documents (each also a fuzz seed)
// run through one operation, and pairs of documents compared the way the
// structural validator compares an original with its candidate.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_seed_corpus.hpp"

#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdf_stream_free_semantic_guard.hpp"
#include "media_compression/pdf_thread_topology_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using Failure = SemanticPDFInventory::Failure;

// One page (object 3); `bodies` are objects 4, 5, ...
struct Fixture {
    // The defaults let a table row give just the leading parts it needs: {} is a bare page and
    // {"/Threads 7"} sets the catalog alone. A row about the info dictionary has to spell out the
    // three arguments before it. The constructor is not explicit, so these braces convert inside a
    // Row.
    Fixture(std::string catalog = {}, std::string page = {}, std::vector<std::string> objects = {},
            std::string infoDictionary = {})
        : catalogEntries(std::move(catalog)),
          pageEntries(std::move(page)),
          bodies(std::move(objects)),
          info(std::move(infoDictionary)) {}

    std::string catalogEntries;
    std::string pageEntries;  // after the media box
    std::vector<std::string> bodies;
    std::string info;  // a trailer /Info dictionary when not empty

    // The order of the calls fixes the object numbers. The page is added first and the bodies
    // follow in list order, so a "4 0 R" written in a row means bodies[0] and "5 0 R" means
    // bodies[1]. Adding anything before them would make the references in the tables point at
    // other objects.
    std::string bytes() const {
        PDFFixtureBuilder builder;
        builder.addPage("/MediaBox [0 0 612 792] " + pageEntries);
        for (const auto& body : bodies) {
            // "stream:<dictionary entries>|<data>" makes a stream with its true length.
            if (body.rfind("stream:", 0) == 0) {
                // The first bar ends the dictionary entries, so the data may hold further bars but
                // the entries may not. For "stream:/Type /Metadata|<x/>" the bar is at 22, the
                // entries are the 15 characters from 7 on, and the data is "<x/>". In
                // "stream:|GoTo" the entries are empty. A stream body must contain a bar.
                const auto bar = body.find('|');
                builder.addStreamWithLength(body.substr(7, bar - 7), body.substr(bar + 1));
            } else {
                builder.add(body);
            }
        }
        builder.setCatalogEntries(catalogEntries);
        // Without this test a row with no info would still hand the builder an empty text, and "no
        // info" would no longer describe a document whose Info was left unset.
        if (!info.empty()) builder.setInfo(info);
        return builder.bytes();
    }
};

// What an operation gives: its text, or the failure ("unknown", "limit
// <context>", "guard stream", or the domain of another failure).
std::string outcome(SemanticPDFInventory& inventory, const std::function<std::string()>& operation) {
    // The operation must run on the same inventory that is passed in, because after a failure the
    // limit context is read from that object. Failures become text here so that a table can expect
    // them in the same column as a successful result.
    try {
        return operation();
    } catch (const Failure& failure) {
        // Only the unknown case is told apart; any other case of this failure is written as a
        // limit with its context, for example "limit cycle:action@" for actions that loop.
        if (failure.failureCase() == Failure::Case::unknown) return "unknown";
        return "limit " + inventory.limitContext().value_or("(no context)");
    } catch (const PDFStreamFreeSemanticGuard::Failure& failure) {
        switch (failure.failureCase()) {
        case PDFStreamFreeSemanticGuard::Failure::Case::limit: return "guard limit";
        case PDFStreamFreeSemanticGuard::Failure::Case::stream: return "guard stream";
        case PDFStreamFreeSemanticGuard::Failure::Case::unknown: return "guard unknown";
        }
        // The switch returns for the three cases it names and has no default, so a compiler that
        // checks enum switches can point out a newly added case. This line keeps the function
        // returning a value for anything else.
        return "guard";
    } catch (const support::Error& error) {
        // This handler turns an error into its domain, which is how the row with "/Threads 7" can
        // expect kThreadTopologyErrorDomain. Handlers are tried from top to bottom, so the two
        // specific failures have to stay above this one. An exception of any other type passes
        // through and fails the test.
        return error.domain();
    }
}

std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    // The separator is written only once the text holds something, so {"a", "b"} gives "a ; b". An
    // empty list and a list holding one empty text both give "", and the tables cannot tell these
    // two apart.
    for (const auto& part : texts) text += (text.empty() ? "" : " ; ") + part;
    return text;
}

enum class Operation { catalog, info, page, annotations };

std::string outcomeOf(const std::string& pdf, Operation operation) {
    // The document is declared before the inventory that is built from it, so it is also destroyed
    // after it.
    const auto document = pdfmodel::Document::openBytes(pdf);
    if (!document) return "document cannot be opened";
    // A new inventory for each call keeps whatever one row counts or records from reaching the
    // next row, so the rows can be reordered freely.
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    return outcome(inventory, [&] {
        switch (operation) {
        // The empty set excludes no catalog key. catalogsAgree is the place where "Metadata" may
        // be excluded.
        case Operation::catalog: return inventory.catalogSemantics({});
        case Operation::info: return inventory.documentInfo();
        case Operation::page: return inventory.pageSemantics(0);
        case Operation::annotations:
            // No counterpart page is given and normalization is off, so the texts come from this
            // document alone. The tests on private dictionaries and quad points pass other
            // arguments.
            return joined(inventory.annotations(0, std::nullopt, std::nullopt, false));
        }
        // The four cases above all return; this line only gives the lambda a result on the path
        // after the switch.
        return std::string("unreached");
    });
}

struct Row {
    // This text is used twice, as the message of a failed comparison and as the input to the
    // seed's name. Rewording it therefore also changes the seed that is looked for, and two rows
    // under one prefix should not share it.
    const char* what;
    Fixture fixture;
    std::string expected;
};

void expectRows(const char* seedPrefix, Operation operation, const std::vector<Row>& rows) {
    // A named object, so the German locale stays in force until the function returns; an unnamed
    // temporary would be gone before the loop. With a decimal comma in the process locale,
    // expected texts such as "r:30.46" show that numbers are written with a point regardless.
    const media_compression::testing::GermanNumericLocale german;
    for (const auto& row : rows) {
        const std::string pdf = row.fixture.bytes();
        EXPECT_EQ(outcomeOf(pdf, operation), row.expected) << row.what;
        // The seed is checked against the very bytes that were just run, so a changed fixture
        // shows up here as well as in the expected text.
        testing::expectFuzzSeed(testing::seedName(seedPrefix, row.what), pdf);
    }
}

// The destination text of an explicit destination to page 0.
const std::string kFitPage0 = "page:0:Fit";

TEST(SemanticInventoryInteractive, CatalogInfoAndPageTexts) {
    // Top-level keys are joined by "|" in a fixed table order: PageMode, Lang, MarkInfo in the
    // file come out as MarkInfo, Lang, PageMode. Inside a dictionary the keys are sorted and
    // joined by ",", so "/S /GoTo /D [...]" puts D before S. Nested values carry a type letter, as
    // in "b:1" or "n:GoTo", while Lang and PageMode are written bare, which makes a name and a
    // string with the same text equal.
    expectRows("interactive-catalog", Operation::catalog,
               {
                   {"no interactive keys", {}, ""},
                   {"open action as destination array", {"/OpenAction [3 0 R /Fit]"}, "OpenAction=" + kFitPage0},
                   {"open action as dictionary",
                    {"/OpenAction << /S /GoTo /D [3 0 R /Fit] >>"},
                    "OpenAction=D=" + kFitPage0 + ",S=n:GoTo"},
                   {"keys in table order, name equals string",
                    {"/PageMode /UseOutlines /Lang (de-DE) /MarkInfo << /Marked true >>"},
                    "MarkInfo=Marked=b:1|Lang=de-DE|PageMode=UseOutlines"},
                   {"optional content without streams",
                    {"/OCProperties << /OCGs [4 0 R] /D << /ON [4 0 R] >> >>", "", {"<< /Type /OCG /Name (Ebene) >>"}},
                    "OCProperties=D={ON=[{Name=s:Ebene,Type=n:OCG}]},OCGs=[{Name=s:Ebene,Type=n:OCG}]"},
                   {"optional content holding a stream",
                    {"/OCProperties << /OCGs [4 0 R] /D << >> >>", "",
                     {"<< /Type /OCG /Name (Ebene) /Metadata 5 0 R >>", "stream:/Type /Metadata|<x/>"}},
                    "guard stream"},
                   {"optional content with a stream and a loop: the guard speaks first",
                    {"/OCProperties << /Alpha 4 0 R /Zeta 6 0 R >>", "",
                     {"<< /Type /OCG /Metadata 5 0 R >>", "stream:/Type /Metadata|<x/>", "<< /Self 6 0 R >>"}},
                    "guard stream"},
                   {"threads that are no array", {"/Threads 7"}, std::string(kThreadTopologyErrorDomain)},
                   {"no threads", {"/Threads []"}, "Threads="},
                   {"open action whose type is a stream",
                    {"/OpenAction << /S 4 0 R >>", "", {"stream:|GoTo"}}, "guard stream"},
               });
    // Producer and ModDate are dropped and the other keys are sorted, so CreationDate comes before
    // Title although the file has them the other way round. When only dropped keys are present the
    // text is "", the same as with no Info dictionary.
    expectRows("interactive-info", Operation::info,
               {
                   {"no info", {}, ""},
                   {"only tool-owned keys", {"", "", {}, "<< /Producer (qpdf) /ModDate (D:20260101) >>"}, ""},
                   {"title and dates",
                    {"", "", {}, "<< /Title (Rechnung) /Producer (x) /CreationDate (D:2026) /ModDate (D:2027) >>"},
                    "CreationDate=s:D:2026,Title=s:Rechnung"},
               });
    // Only certain page keys reach this text: Dur and Tabs do, Rotate does not. The integer 5 of
    // Dur is written as the real "r:5.0". In the additional actions the trigger O is accepted,
    // while Q makes the result unknown even though its action is the same. A bead is written as
    // its page index and rectangle, and a bead list that is a lone reference is refused.
    expectRows("interactive-page", Operation::page,
               {
                   {"tabs and duration", {"", "/Tabs /S /Dur 5"}, "Dur=r:5.0|Tabs=S"},
                   {"no page keys", {"", "/Rotate 90"}, ""},
                   {"page open action",
                    {"", "/AA << /O << /S /Named /N /NextPage >> >>"},
                    "AA=O=N=n:NextPage,S=n:Named"},
                   {"page trigger outside the table", {"", "/AA << /Q << /S /Named /N /NextPage >> >>"}, "unknown"},
                   // The bead's thread and neighbours lead back to it; its
                   // ring is the catalog's to describe.
                   {"an article bead by its page and rectangle",
                    {"/Threads [4 0 R]", "/B [5 0 R]",
                     {"<< /Type /Thread /F 5 0 R >>",
                      "<< /Type /Bead /T 4 0 R /N 5 0 R /V 5 0 R /P 3 0 R /R [72 600 300 640] >>"}},
                    "B=bead:page:0:r:72.0,r:600.0,r:300.0,r:640.0"},
                   {"beads that are no array",
                    {"/Threads [4 0 R]", "/B 5 0 R",
                     {"<< /Type /Thread /F 5 0 R >>",
                      "<< /Type /Bead /T 4 0 R /N 5 0 R /V 5 0 R /P 3 0 R /R [72 600 300 640] >>"}},
                    "unknown"},
               });
}

// The validator's reading of two documents' catalogs and Info: the
// original alone decides whether catalog metadata counts.
bool catalogsAgree(const std::string& originalPdf, const std::string& candidatePdf) {
    // Both texts must be PDFs that open, since the results are dereferenced directly below.
    // Failures are not turned into text here: a fixture that the inventory refuses ends the test
    // with an exception.
    const auto original = pdfmodel::Document::openBytes(originalPdf);
    const auto candidate = pdfmodel::Document::openBytes(candidatePdf);
    SemanticPDFInventory originalInventory(*original, PDFCompressionCancellationContext::disabled());
    SemanticPDFInventory candidateInventory(*candidate, PDFCompressionCancellationContext::disabled());
    // One set is used for both documents. If the original has metadata, nothing is excluded and
    // the candidate must match it; if not, "Metadata" is left out on both sides, so a candidate
    // that gained some still agrees. Letting the candidate decide for itself would hide metadata
    // that was lost.
    const std::set<std::string> excluded =
        originalInventory.hasCatalogMetadata() ? std::set<std::string>{} : std::set<std::string>{"Metadata"};
    // The Info texts are read only when the catalog texts are equal, because && stops at the first
    // false operand.
    return originalInventory.catalogSemantics(excluded) == candidateInventory.catalogSemantics(excluded) &&
           originalInventory.documentInfo() == candidateInventory.documentInfo();
}

TEST(SemanticInventoryInteractive, MetadataCountsWhereTheOriginalHasItAndToolKeysNever) {
    const media_compression::testing::GermanNumericLocale german;
    const std::string metadata = "stream:/Type /Metadata /Subtype /XML|<x:xmpmeta>Rechnung</x:xmpmeta>";
    const std::string otherMetadata = "stream:/Type /Metadata /Subtype /XML|<x:xmpmeta>Gutschrift</x:xmpmeta>";
    const std::string without = Fixture{"/Lang (de)"}.bytes();
    // This document and the next have the same catalog entries, down to the reference "4 0 R", and
    // differ only in the stream's data. A catalog text built from the reference alone could not
    // tell them apart.
    const std::string with = Fixture{"/Lang (de) /Metadata 4 0 R", "", {metadata}}.bytes();
    const std::string withOther = Fixture{"/Lang (de) /Metadata 4 0 R", "", {otherMetadata}}.bytes();

    // The two arguments are not interchangeable. This pair agrees, and the same pair swapped in
    // the next check does not, because the first argument sets the excluded keys.
    EXPECT_TRUE(catalogsAgree(without, with)) << "metadata a tool adds is ignored";
    EXPECT_FALSE(catalogsAgree(with, without)) << "the original's metadata must survive";
    EXPECT_FALSE(catalogsAgree(with, withOther)) << "and survive unchanged";
    EXPECT_TRUE(catalogsAgree(with, testing::rewrittenByQpdf(with, true))) << "a rewrite keeps it";

    const auto info = [](const std::string& body) { return Fixture{"", "", {}, body}.bytes(); };
    EXPECT_TRUE(catalogsAgree(info("<< /Title (A) /Producer (x) /ModDate (D:1) >>"),
                              info("<< /Title (A) /Producer (y) /ModDate (D:2) >>")));
    // A document with nothing but Producer equals one without Info, since both give an empty text.
    // A tool may therefore add its own key to a document that had none.
    EXPECT_TRUE(catalogsAgree(info("<< /Producer (x) >>"), Fixture{}.bytes()));
    EXPECT_FALSE(catalogsAgree(info("<< /Title (A) /Producer (x) >>"), info("<< /Title (B) /Producer (x) >>")));
    // CreationDate belongs to the document, unlike ModDate, so losing it is a difference even when
    // the title is the same.
    EXPECT_FALSE(catalogsAgree(info("<< /Title (A) /CreationDate (D:1) >>"), info("<< /Title (A) >>")));
}

TEST(SemanticInventoryInteractive, AnnotationAndActionTexts) {
    const auto annots = [](std::vector<std::string> bodies, std::string catalog = {}) {
        std::string entries = "/Annots [";
        // The first body is object 4, hence index + 4: two bodies give "/Annots [4 0 R 5 0 R ]".
        // Each body passed in is listed as an annotation of the page.
        for (std::size_t index = 0; index < bodies.size(); ++index) entries += std::to_string(index + 4) + " 0 R ";
        return Fixture{std::move(catalog), entries + "]", std::move(bodies)};
    };
    // The link is object 4, so the extra bodies start at object 5, the number the actions refer
    // to. They go through annots and thus also stand in the page's annotation list; the two rows
    // that use them expect a failure and no list of texts.
    const auto linkWith = [&](const std::string& action, std::vector<std::string> more = {}) {
        std::vector<std::string> bodies{"<< /Subtype /Link /Rect [0 0 10 10] /A " + action + " >>"};
        for (auto& body : more) bodies.push_back(std::move(body));
        return annots(bodies);
    };
    // Numbers are rounded to two decimals here, so 30.456 becomes "r:30.46", and the annotation's
    // P is not written. A popup appears twice: inside its parent with a short list of keys joined
    // by "|", and as an annotation with its sorted keys, where Contents and IRT show up too. For a
    // remote target the name, the string and the page number array stay distinct as "n:", "s:" and
    // "remote-page:2:Fit"; a bare number is refused. A Next chain 5, 6, 5 ends as a cycle and does
    // not recurse on.
    expectRows("interactive-annotations", Operation::annotations,
               {
                   {"no annots", {}, ""},
                   {"square of the example",
                    annots({"<< /Subtype /Square /Rect [10 20 30.456 40] /F 4 /P 3 0 R >>"}),
                    "annotation:F=r:4.0,Rect=r:10.0,r:20.0,r:30.46,r:40.0,Subtype=Square"},
                   {"annots with a number among them",
                    {"", "/Annots [4 0 R 7]", {"<< /Subtype /Square /Rect [0 0 1 1] >>"}}, "unknown"},
                   {"link, text and no subtype",
                    annots({"<< /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] >>",
                            "<< /Subtype /Text /Contents (Foo) >>", "<< /Contents /Foo >>"}),
                    "link:Dest=" + kFitPage0 + ",Rect=r:0.0,r:0.0,r:1.0,r:1.0,Subtype=Link ; "
                    "annotation:Contents=Foo,Subtype=Text ; annotation:Contents=Foo"},
                   {"popup keys in table order",
                    annots({"<< /Subtype /Text /Popup 5 0 R >>",
                            "<< /Type /Annot /M (D:2026) /Contents (weg) /NM (n1) /Open true /F 28 "
                            "/Rect [1 2 3 4] /Subtype /Popup /IRT 3 0 R >>"}),
                    "annotation:Popup=Subtype=Popup|Rect=r:1.0,r:2.0,r:3.0,r:4.0|F=r:28.0|Open=b:1|NM=n1|M=D:2026,"
                    "Subtype=Text ; annotation:Contents=weg,F=r:28.0,IRT=page:0,M=D:2026,NM=n1,Open=b:1,"
                    "Rect=r:1.0,r:2.0,r:3.0,r:4.0,Subtype=Popup,Type=Annot"},
                   {"popup pointing back to its parent",
                    annots({"<< /Subtype /Text /Popup 5 0 R >>", "<< /Subtype /Popup /Parent 4 0 R >>"}),
                    "limit cycle:semantic@"},
                   {"uri action", linkWith("<< /S /URI /URI (https://example.invalid/) >>"),
                    "link:A=S=n:URI,URI=s:https://example.invalid/,Rect=r:0.0,r:0.0,r:10.0,r:10.0,Subtype=Link"},
                   {"action with an unlisted key", linkWith("<< /S /URI /URI (u) /Foo 1 >>"), "unknown"},
                   {"action type outside the table", linkWith("<< /S /Teleport >>"), "unknown"},
                   {"action without a type", linkWith("<< /URI (u) >>"), "unknown"},
                   {"action type given as a stream", linkWith("<< /S 5 0 R >>", {"stream:|URI"}), "guard stream"},
                   {"next chain looping back", linkWith("5 0 R", {"<< /S /Named /N /NextPage /Next 6 0 R >>",
                                                                   "<< /S /Named /N /PrevPage /Next 5 0 R >>"}),
                    "limit cycle:action@"},
                   {"next as an array of actions",
                    linkWith("<< /S /Named /N /FirstPage /Next [<< /S /Named /N /LastPage >>] >>"),
                    "link:A=N=n:FirstPage,Next=[{N=n:LastPage,S=n:Named}],S=n:Named,Rect=r:0.0,r:0.0,r:10.0,r:10.0,"
                    "Subtype=Link"},
                   {"remote go-to with a named destination", linkWith("<< /S /GoToR /F (b.pdf) /D /Kapitel >>"),
                    "link:A=D=n:Kapitel,F=s:b.pdf,S=n:GoToR,Rect=r:0.0,r:0.0,r:10.0,r:10.0,Subtype=Link"},
                   {"remote go-to with a string destination", linkWith("<< /S /GoToR /F (b.pdf) /D (Kapitel) >>"),
                    "link:A=D=s:Kapitel,F=s:b.pdf,S=n:GoToR,Rect=r:0.0,r:0.0,r:10.0,r:10.0,Subtype=Link"},
                   {"remote go-to with a page number array", linkWith("<< /S /GoToR /F (b.pdf) /D [2 /Fit] >>"),
                    "link:A=D=remote-page:2:Fit,F=s:b.pdf,S=n:GoToR,Rect=r:0.0,r:0.0,r:10.0,r:10.0,Subtype=Link"},
                   {"remote go-to with a number", linkWith("<< /S /GoToR /F (b.pdf) /D 2 >>"), "unknown"},
                   {"embedded go-to with a dictionary", linkWith("<< /S /GoToE /D << /N 1 >> >>"), "unknown"},
               });
}

TEST(SemanticInventoryInteractive, PrivateAnnotationDictionaryByItsFingerprintMirrorsOnlyWhenAsked) {
    const media_compression::testing::GermanNumericLocale german;
    // The extension text becomes the value of the private key, so one helper can build both a
    // dictionary with a mirror and a value of the wrong type. The outer rectangle stays the same
    // in all calls, which leaves the private value and the flag as the only things that vary.
    const auto annotationsOf = [](const std::string& extension, bool normalize) {
        const std::string pdf =
            Fixture{"", "/Annots [4 0 R]",
                    {"<< /Subtype /Square /Rect [10 10 20.004 20] /AAPL:AKExtras " + extension + " >>"}}
                .bytes();
        const auto document = pdfmodel::Document::openBytes(pdf);
        SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
        return outcome(inventory, [&] { return joined(inventory.annotations(0, std::nullopt, std::nullopt, normalize)); });
    };
    const std::string mirror = "<< /AAPL:AKPDFAnnotationDictionary << /Subtype /Square /Rect [10 10 20.004 20] >> >>";
    const std::string plain = annotationsOf(mirror, false);
    const std::string normalized = annotationsOf(mirror, true);
    const std::string prefix = "annotation:AAPL:AKExtras=extension:";
    // The next check computes a position from the length of this prefix, so the test stops here if
    // the text does not begin with it.
    ASSERT_EQ(plain.rfind(prefix, 0), 0u) << plain;
    // The next key must start exactly 64 characters after the prefix, which pins the length of the
    // fingerprint without fixing its value. The outer 20.004 is already "r:20.0" here, although
    // normalization is off.
    EXPECT_EQ(plain.find(",Rect=r:10.0,r:10.0,r:20.0,r:20.0,Subtype=Square"), prefix.size() + 64) << plain;
    // The mirror repeats the rectangle with 20.004. With the flag set that copy is rounded before
    // the fingerprint is taken, so the two fingerprints differ while the visible rectangle does
    // not.
    EXPECT_NE(normalized, plain) << "the mirror's copied rectangle is written in its rounded form";
    // This call builds a new document and a new inventory, so the equality shows that the
    // fingerprint depends on the content and not on one run.
    EXPECT_EQ(annotationsOf(mirror, true), normalized);
    // The value of the private key has to be a dictionary; an array is refused and not
    // fingerprinted.
    EXPECT_EQ(annotationsOf("[1 2]", false), "unknown");
}

// The validator's two calls for one page pair: the original with the
// candidate's page as counterpart, the candidate with the original's.
std::pair<std::vector<std::string>, std::vector<std::string>> annotationLists(const std::string& originalPdf,
                                                                                const std::string& candidatePdf) {
    // The four objects live until the function returns, which matters because each inventory is
    // also given a page of the other document. What is returned are lists of strings, which stay
    // valid afterwards.
    const auto original = pdfmodel::Document::openBytes(originalPdf);
    const auto candidate = pdfmodel::Document::openBytes(candidatePdf);
    SemanticPDFInventory originalInventory(*original, PDFCompressionCancellationContext::disabled());
    SemanticPDFInventory candidateInventory(*candidate, PDFCompressionCancellationContext::disabled());
    // The position of the counterpart tells the inventory which side it is on. The original passes
    // the candidate's page as the third argument, and the candidate passes the original's page as
    // the second. Swapping them would reverse who follows whom.
    return {originalInventory.annotations(0, std::nullopt, candidate->page(0), false),
            candidateInventory.annotations(0, original->page(0), std::nullopt, false)};
}

TEST(SemanticInventoryInteractive, CandidateQuadPointsSnapToTheOriginalsOnly) {
    const media_compression::testing::GermanNumericLocale german;
    const auto highlight = [](const std::string& quadPoints) {
        return Fixture{"", "/Annots [4 0 R]",
                       {"<< /Subtype /Highlight /Rect [0 0 200 20] /QuadPoints [" + quadPoints + "] >>"}}
            .bytes();
    };
    // 100.004 lies on the 1/500 grid; a hair below it falls to 100.002.
    const std::string eight = "100.004 20 200 20 100.004 0 200 0";
    // 100.004 times 500 is 50002, but 100.003999999 times 500 is 50001.9999995, whose whole part
    // 50001 gives 100.002. Noise of a billionth thus becomes a visible step of 0.002. Neighbouring
    // floats near 100 are about 0.0000076 apart, so both numbers are the same in single precision,
    // and that is what allows the snap.
    const std::string eightNoisy = "100.003999999 20 200 20 100.004 0 200 0";
    // The four added numbers are the same in the clean and the noisy list, so the count is all
    // that separates this pair from the one that is snapped.
    const std::string twelve = eight + " 1 2 3 4";
    const std::string twelveNoisy = eightNoisy + " 1 2 3 4";
    const std::string eightApart = "100.00399 20 200 20 100.004 0 200 0";  // 0.00001 apart, another float

    const auto [original, candidate] = annotationLists(highlight(eight), highlight(eightNoisy));
    // Checked with ASSERT because the next line reads element 0, which an empty list does not
    // have.
    ASSERT_EQ(original.size(), 1u);
    EXPECT_EQ(original[0],
              "annotation:QuadPoints=r:100.004,r:20.0,r:200.0,r:20.0,r:100.004,r:0.0,r:200.0,r:0.0,"
              "Rect=r:0.0,r:0.0,r:200.0,r:20.0,Subtype=Highlight");
    EXPECT_EQ(candidate, original) << "the candidate takes the original's values";

    // The other way round the original keeps its own (noisy) numbers and
    // the clean candidate follows them.
    const auto [noisyOriginal, cleanCandidate] = annotationLists(highlight(eightNoisy), highlight(eight));
    // Nothing corrects the original: its first value stays at 100.002, although the candidate
    // holds the cleaner number.
    EXPECT_NE(noisyOriginal.at(0).find("QuadPoints=r:100.002,"), std::string::npos) << noisyOriginal[0];
    EXPECT_EQ(cleanCandidate, noisyOriginal);

    const auto [originalTwelve, candidateTwelve] = annotationLists(highlight(twelve), highlight(twelveNoisy));
    EXPECT_NE(candidateTwelve, originalTwelve) << "a count of 12 is no multiple of 8: not snapped";
    const auto [originalApart, candidateApart] = annotationLists(highlight(eight), highlight(eightApart));
    // A gap of 0.00001 is more than one float step at this size, so the value is treated as really
    // different and falls to 100.002 on its own.
    EXPECT_NE(candidateApart, originalApart) << "different in single precision: not snapped";
}

TEST(SemanticInventoryInteractive, EveryDestinationValueGetsABudgetOfItsOwn) {
    const media_compression::testing::GermanNumericLocale german;
    // Far more destination values over one inventory's life than one
    // destination budget holds: each value's count starts afresh.
    const std::string pdf = Fixture{"/OpenAction [3 0 R /XYZ 1 2 3]"}.bytes();
    const auto document = pdfmodel::Document::openBytes(pdf);
    // One inventory serves all the calls below. Building a new one inside the loop would reset any
    // count and the test would prove nothing.
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    const std::string first = inventory.catalogSemantics({});
    // Numbers in a destination keep their integer form and are joined by colons, as in "i:1",
    // unlike the rectangles, where 1 is written "r:1.0".
    EXPECT_EQ(first, "OpenAction=page:0:XYZ:i:1:i:2:i:3");
    // ASSERT ends the loop at the first wrong result, and the printed index tells how many
    // repeated calls had succeeded before it.
    for (int call = 0; call < 5000; ++call) ASSERT_EQ(inventory.catalogSemantics({}), first) << call;
}

}  // namespace
}  // namespace media_compression
