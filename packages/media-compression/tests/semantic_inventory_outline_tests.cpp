// Outlines item by item, the appearances derived for links and
// highlights, and the reading of the highlight pattern (tokens, numbers in
// the C locale whatever the process locale).
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_seed_corpus.hpp"

#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdf_standard_appearance_template.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/sha256.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using Failure = SemanticPDFInventory::Failure;

// One page (object 3) with `pageEntries`; `bodies` are objects 4, 5, ...;
// a body "stream:<entries>|<data>" is a stream with its true length.
std::string documentWith(const std::string& catalogEntries, const std::string& pageEntries,
                         const std::vector<std::string>& bodies) {
    PDFFixtureBuilder builder;
    // The page has to be added before the bodies, since the fixtures count on it being object 3
    // and on bodies[0] being object 4.
    builder.addPage("/MediaBox [0 0 612 792] " + pageEntries);
    for (const auto& body : bodies) {
        if (body.rfind("stream:", 0) == 0) {
            // The entries end at the first bar, so they must not contain one themselves; the data
            // after it may.
            const auto bar = body.find('|');
            builder.addStreamWithLength(body.substr(7, bar - 7), body.substr(bar + 1));
        } else {
            builder.add(body);
        }
    }
    builder.setCatalogEntries(catalogEntries);
    return builder.bytes();
}

std::string outlineOutcome(const std::string& pdf) {
    const auto document = pdfmodel::Document::openBytes(pdf);
    // Declared outside the try block because the handler still needs it: the context of a limit is
    // read from the inventory after the exception.
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    try {
        std::string text;
        for (const auto& item : inventory.outlines()) text += (text.empty() ? "" : " ; ") + item;
        return text;
    } catch (const Failure& failure) {
        // Only this one failure type is turned into text. Any other exception leaves the function
        // and fails the test that called it.
        if (failure.failureCase() == Failure::Case::unknown) return "unknown";
        return "limit " + inventory.limitContext().value_or("(no context)");
    }
}

std::string outline(const std::vector<std::string>& items, const std::string& rootEntries = "/Count 2") {
    // The root is object 4 and the items follow from object 5, so "/Next 6 0 R" names the second
    // item and "/First 7 0 R" the third. The default count of 2 is fixed text and not computed,
    // which is why a row with one item still expects "root:Count=r:2.0".
    std::vector<std::string> bodies{"<< " + rootEntries + " /First 5 0 R >>"};
    bodies.insert(bodies.end(), items.begin(), items.end());
    return documentWith("/Outlines 4 0 R", "", bodies);
}

TEST(SemanticInventoryOutlines, ItemsInPreOrderWithTheirKeys) {
    const media_compression::testing::GermanNumericLocale german;
    // A row holds the finished bytes, so documents from documentWith and from outline can share
    // one table.
    struct Row {
        const char* what;
        std::string pdf;
        std::string expected;
    };
    // The root gives the first text, with "root:" left bare when it has no count, but a root
    // without First gives nothing at all. In the child row object 5 has First 7 and Next 6, and
    // the order is A, A1, B: the children come before the sibling. An item's keys have a fixed
    // order, Title, Dest, A, C, F, Count, however the file orders them; Parent is not written, and
    // a count of 0 is kept.
    const std::vector<Row> rows = {
        {"no outline", documentWith("", "", {}), ""},
        {"count without first", documentWith("/Outlines 4 0 R", "", {"<< /Count 3 >>"}), ""},
        {"two siblings", outline({"<< /Title (A) /Next 6 0 R >>", "<< /Title (B) >>"}),
         "root:Count=r:2.0 ; Title=A ; Title=B"},
        {"the same titles swapped", outline({"<< /Title (B) /Next 6 0 R >>", "<< /Title (A) >>"}),
         "root:Count=r:2.0 ; Title=B ; Title=A"},
        {"root without count", outline({"<< /Title (A) >>"}, "/Type /Outlines"), "root: ; Title=A"},
        {"child before the next sibling",
         outline({"<< /Title (A) /First 7 0 R /Next 6 0 R /Count -1 >>", "<< /Title (B) >>", "<< /Title (A1) >>"}),
         "root:Count=r:2.0 ; Title=A|Count=r:-1.0 ; Title=A1 ; Title=B"},
        {"every item key",
         outline({"<< /Count 0 /F 3 /C [1 0 0.5] /A << /S /Named /N /NextPage >> /Dest [3 0 R /Fit] /Title (T) "
                  "/Parent 4 0 R >>"}),
         "root:Count=r:2.0 ; Title=T|Dest=page:0:Fit|A=N=n:NextPage,S=n:Named|C=r:1.0,r:0.0,r:0.5|F=r:3.0|"
         "Count=r:0.0"},
        {"next back to the previous sibling", outline({"<< /Title (A) /Next 6 0 R >>", "<< /Title (B) /Next 5 0 R >>"}),
         "limit cycle"},
        {"action with an unlisted key", outline({"<< /Title (A) /A << /S /Named /N /NextPage /Foo 1 >> >>"}),
         "unknown"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(outlineOutcome(row.pdf), row.expected) << row.what;
        // The seed is the same text that was just tested, so the corpus cannot drift away from the
        // table.
        testing::expectFuzzSeed(testing::seedName("outlines", row.what), row.pdf);
    }
}

// These are 25 tokens: a clip rectangle and a fill rectangle of the same size, with one colour
// space, one colour and one graphics state between them. The tests below change one detail at a
// time, so a change here shifts what they prove.
const std::string kHighlightStream = "q Q q 0 0 120 14 re W n /CS0 cs 1 0.5 0 sc /GS0 gs 0 0 120 14 re f* Q";
// The names CS0 and GS0 must match those in the stream above, because the derived text contains
// what they stand for.
const std::string kHighlightResources =
    "/Resources << /ColorSpace << /CS0 /DeviceRGB >> /ExtGState << /GS0 << /Type /ExtGState /BM /Multiply >> >> >>";

// The text of the page's only annotation, with AP << /N 5 0 R >> unless
// `appearance` says otherwise; `bodies` start at object 5.
std::string annotationText(const std::string& subtype, const std::vector<std::string>& bodies,
                           const std::string& appearance = "<< /N 5 0 R >>") {
    // The annotation is object 4, which puts bodies[0] at object 5, the number used by the default
    // appearance. Its rectangle of 120 by 14 has the same size as the drawn highlight.
    std::vector<std::string> all{"<< /Subtype /" + subtype + " /Rect [0 0 120 14] /AP " + appearance + " >>"};
    all.insert(all.end(), bodies.begin(), bodies.end());
    const std::string pdf = documentWith("", "/Annots [4 0 R]", all);
    const auto document = pdfmodel::Document::openBytes(pdf);
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    const auto texts = inventory.annotations(0, std::nullopt, std::nullopt, false);
    // Using at makes an empty list an exception, which gtest reports, where plain indexing would
    // be undefined.
    return texts.at(0);
}

std::string appearanceOf(const std::string& annotation) {
    // This works because the keys are sorted and the fixture has only AP, Rect and Subtype, so AP
    // is directly followed by Rect. In "link:AP=standard-link-empty,Rect=..." AP is found at 5 and
    // the comma at 27, and 27 - 5 - 3 leaves the 19 characters of the value. Another key sorted
    // between the two would end up in the result.
    const auto start = annotation.find("AP=");
    const auto end = annotation.find(",Rect=");
    return annotation.substr(start + 3, end - start - 3);
}

std::string highlightAppearance(const std::string& content, const std::string& entries = "/BBox [0 0 120 14] " +
                                                                                           kHighlightResources) {
    // The form is object 5 and its data starts after the first bar, so the entries passed in must
    // not contain one.
    return appearanceOf(annotationText("Highlight", {"stream:/Subtype /Form " + entries + "|" + content}));
}

TEST(SemanticInventoryDerivedAppearances, LinksAndHighlightsByWhatTheyDraw) {
    const media_compression::testing::GermanNumericLocale german;
    // Width, height and colour come first, then the colour space, the graphics state with sorted
    // keys, and what is left of the form's own entries. Resource names do not appear, so renaming
    // them changes nothing.
    const std::string derived =
        "standard-highlight:120.0:14.0:1.0,0.5,0.0:n:DeviceRGB:BM=n:Multiply,Type=n:ExtGState:Subtype=n:Form";
    EXPECT_EQ(highlightAppearance(kHighlightStream), derived);
    // Spaced, commented, resources renamed, colour space named twice in
    // other case (the last name is the resource), "scn": the same highlight.
    EXPECT_EQ(highlightAppearance("% erzeugt\nq\r\nQ q 0 0 120.0004 14 re W n/a cs/A cs 1 0.5 0 scn /G gs 0 0 "
                                  "120.0004 14 re f* Q\n",
                                  "/BBox [0 0 120 14] /Resources << /ColorSpace << /A /DeviceRGB >> /ExtGState << "
                                  "/G << /BM /Multiply /Type /ExtGState >> >> >>"),
              derived);

    // For drawings close to the pattern that must not be taken for it: the text may not contain a
    // derived form and has to describe the stream itself.
    const auto exact = [&](const std::string& what, const std::string& content,
                           const std::string& entries = "/BBox [0 0 120 14] " + kHighlightResources) {
        const std::string text = highlightAppearance(content, entries);
        EXPECT_EQ(text.find("standard-"), std::string::npos) << what << ": " << text;
        EXPECT_EQ(text.rfind("N=stream:", 0), 0u) << what << ": " << text;
    };
    exact("two colour spaces", "q Q q 0 0 120 14 re W n /CS0 cs /CS1 cs 1 0.5 0 sc /GS0 gs 0 0 120 14 re f* Q");
    // 120.001 would also be written as 120.0, so the refusal shows that clip and fill are compared
    // before rounding. The accepted variant above uses 120.0004 in both places.
    exact("fill wider than the clip", "q Q q 0 0 120 14 re W n /CS0 cs 1 0.5 0 sc /GS0 gs 0 0 120.001 14 re f* Q");
    exact("a string outside a comment", kHighlightStream + " (x) pop");
    exact("box of another size", kHighlightStream, "/BBox [0 0 120 15] " + kHighlightResources);
    exact("graphics state missing", kHighlightStream,
          "/BBox [0 0 120 14] /Resources << /ColorSpace << /CS0 /DeviceRGB >> >>");
    exact("one token more", kHighlightStream + " Q");
    // The same kind of bracket is refused as an operand further up; here it is skipped together
    // with the comment.
    EXPECT_EQ(highlightAppearance(kHighlightStream + " % (kommentiert)"), derived) << "a bracket in a comment";

    const std::string boxTen = annotationText("Link", {"stream:/BBox [0 0 10 10]|q Q"});
    const std::string boxTwenty = annotationText("Link", {"stream:/BBox [0 0 20 20] /Filter /FlateDecode|" +
                                                          testing::flateCompressed("q\nQ\n")});
    EXPECT_EQ(appearanceOf(boxTen), "standard-link-empty");
    // The whole annotation texts are compared. The box, the filter and the line breaks differ, yet
    // nothing is drawn in either, so none of it may show.
    EXPECT_EQ(boxTen, boxTwenty);
    // The normal appearance is still the empty one, but a second entry beside N is enough to rule
    // out the derived form.
    const std::string withDown =
        annotationText("Link", {"stream:/BBox [0 0 10 10]|q Q"}, "<< /N 5 0 R /D 5 0 R >>");
    EXPECT_EQ(withDown.find("standard-"), std::string::npos) << withDown;
    // The stream is the one that counts as empty for a link; for a square it is described as it
    // is, so the subtype matters too.
    const std::string squareBox = annotationText("Square", {"stream:/BBox [0 0 10 10]|q Q"});
    EXPECT_EQ(squareBox.find("standard-"), std::string::npos) << squareBox;
}

TEST(SemanticInventoryDerivedAppearances, RgbIccProfilesByTheirDigestOthersExactly) {
    const media_compression::testing::GermanNumericLocale german;
    const std::string profile(300, '\x42');
    // The form is object 5 and the profile object 6, which the colour space refers to. The
    // graphics state holds only CA here, so the expected text ends differently from the one in the
    // previous test.
    const auto withProfile = [&](int components, const std::string& alternate) {
        const std::vector<std::string> bodies{
            "stream:/Subtype /Form /BBox [0 0 120 14] /Resources << /ColorSpace << /CS0 [/ICCBased 6 0 R] >> "
            "/ExtGState << /GS0 << /CA 0.5 >> >> >>|" +
                kHighlightStream,
            "stream:/N " + std::to_string(components) + " /Alternate /" + alternate + "|" + profile};
        return appearanceOf(annotationText("Highlight", bodies));
    };
    // The expected digest is computed from the raw profile bytes. The filler data shows that the
    // profile is not parsed: with three components and a DeviceRGB alternate, the digest alone
    // identifies it.
    EXPECT_EQ(withProfile(3, "DeviceRGB"),
              "standard-highlight:120.0:14.0:1.0,0.5,0.0:icc-rgb:" + support::sha256Hex(profile) + ":CA=r:0.5:"
              "Subtype=n:Form");
    EXPECT_EQ(withProfile(4, "DeviceCMYK").rfind("N=stream:", 0), 0u) << "four components: exact";
    EXPECT_EQ(withProfile(3, "DeviceGray").rfind("N=stream:", 0), 0u) << "other alternate: exact";
}

TEST(SemanticInventoryDerivedAppearances, TokensAndTheHighlightPattern) {
    using PDFStandardAppearance::appearanceTokens;
    using PDFStandardAppearance::standardHighlight;
    using Tokens = std::vector<std::string>;
    // A slash starts a new token without a space before it, the comment ends at the carriage
    // return and takes its bracket along, and the bytes A0 and 85 separate tokens.
    EXPECT_EQ(appearanceTokens("q/A cs%x(\r/B\xA0gs\x85Q"), (Tokens{"q", "/A", "cs", "/B", "gs", "Q"}));
    // The length 5 is needed because a string built from the bare literal would end at the NUL.
    EXPECT_EQ(appearanceTokens(std::string("a\0b c", 5)), (Tokens{std::string("a\0b", 3), "c"}))
        << "NUL is no whitespace";
    for (const char* refused : {"q (", "q )", "<<", ">", "[0]", "{", "}"})
        EXPECT_FALSE(appearanceTokens(refused)) << refused;
    // Empty input is a valid list without tokens, unlike the refused inputs above, which give no
    // list.
    EXPECT_EQ(appearanceTokens(""), Tokens{});

    const auto highlight = standardHighlight(*appearanceTokens(kHighlightStream));
    // The checks below read through the result, so the test has to stop here if the pattern was
    // not recognised.
    ASSERT_TRUE(highlight);
    EXPECT_EQ(appearanceTokens(kHighlightStream)->size(), 25u);
    EXPECT_EQ(highlight->width, 120);
    EXPECT_EQ(highlight->height, 14);
    EXPECT_EQ(highlight->color, (std::array<double, 3>{1, 0.5, 0}));
    // The names are returned without their slash, ready for a lookup in the resources.
    EXPECT_EQ(highlight->colorSpace, "CS0");
    EXPECT_EQ(highlight->graphicsState, "GS0");

    // Only the colour space part varies; the rest is a complete highlight of 1 by 2. A result of
    // false can therefore come only from the inserted text.
    const auto accepted = [&](const std::string& spaces) {
        return standardHighlight(*appearanceTokens("q Q q 0 0 1 2 re W n " + spaces +
                                                   " 1 0.5 0 sc /GS0 gs 0 0 1 2 re f* Q"))
            .has_value();
    };
    // Repeating the name in another case is accepted although it adds two tokens, so the token
    // count alone does not decide.
    EXPECT_TRUE(accepted("/CS0 cs /cs0 cs"));
    EXPECT_FALSE(accepted("/CS0 cs /CS1 cs"));
    EXPECT_FALSE(accepted("")) << "no colour space";
    EXPECT_FALSE(accepted("/CS0 CS")) << "stroking operator";
    // This list also has 25 tokens and differs from an accepted one in its fill operator, f in
    // place of f*.
    EXPECT_FALSE(standardHighlight(*appearanceTokens("q Q q 0 0 1 2 re W n /C cs 1 0 0 sc /G gs 0 0 1 2 re f Q")));
}

TEST(SemanticInventoryDerivedAppearances, NumbersReadAsTheCLocaleReadsThem) {
    // In this locale the decimal sign is a comma, so a reader that followed it would fail on "0.5"
    // and accept "1,5", the reverse of what the table expects.
    const media_compression::testing::GermanNumericLocale german;
    using PDFStandardAppearance::cLocaleNumber;
    struct Row {
        const char* token;
        std::optional<double> expected;
    };
    // The whole token has to be a number, so "1.5x" and the unfinished exponent "1e" give nothing.
    // Hexadecimal floats are read: 0x1p3 is 1 times 2 to the power 3, or 8. The literal with the
    // byte 85 is split in two because the following 1 would otherwise be taken as part of the
    // escape.
    const std::vector<Row> rows = {
        {"0.5", 0.5}, {"+1.5", 1.5}, {"-.25", -0.25}, {"0x1p3", 8.0}, {"1e2", 100.0}, {"inf", HUGE_VAL},
        {"1,5", std::nullopt}, {"1.5x", std::nullopt}, {"", std::nullopt}, {"\x85" "1", std::nullopt},
        {"1e", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(cLocaleNumber(row.token), row.expected) << row.token;
    // NaN is not equal to itself, so it cannot be a row of the table and is checked with isnan.
    const auto notANumber = cLocaleNumber("nan");
    ASSERT_TRUE(notANumber);
    EXPECT_TRUE(std::isnan(*notANumber));
}

}  // namespace
}  // namespace media_compression
