/*
 * Checks the rule that turns a string into a PDF file name, and the German correction given for a
 * name that breaks it. Two tables pin exact results, one for whole names and one for stems, which
 * are also cut to 160 characters. The last test sends seeded random strings through both functions
 * and checks properties instead. One relation runs through the tests: a name has no problem
 * exactly when normalizing leaves it unchanged.
 */
#include <gtest/gtest.h>

#include <random>

#include "document_workflow/document_scan.hpp"
#include "document_workflow/pdf_filename.hpp"
#include "support/unicode.hpp"

namespace document_workflow {
namespace {

// Counts units, not bytes: 125 times "ä" is 250 bytes.
std::string repeat(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
}

std::string correction(const std::string& name) {
    return "Kein gültiger PDF-Dateiname. Korrektur: „" + name + "“";
}

TEST(PDFFilename, NormalizesAndReportsProblems) {
    // The long names show a limit of 255 bytes with the extension: 251 + 4 for "a", but 125
    // letters or 250 + 4 for the two-byte "ä", as one more would make 256. After 250 "a", the
    // letter with its mark would need 253 + 4; the bare "e" would fit, yet both go.
    struct Case {
        std::string name;
        std::string normalized;
    } cases[] = {
        {"a/b:c.pdf", "a-b-c.pdf"},
        {"  Rechnung .pdf ", "Rechnung.pdf"},
        {"Scan.PDF", "Scan.PDF"},
        {".PDF", "Dokument.PDF"},
        {"Rechnung", "Rechnung.pdf"},
        {"Rechnung.txt", "Rechnung.txt.pdf"},
        {"Rechnung.pdf", "Rechnung.pdf"},
        {".pdf", "Dokument.pdf"},
        {"...", "Dokument.pdf"},
        {"   ", "Dokument.pdf"},
        {"", "Dokument.pdf"},
        {"..Bericht..pdf", "Bericht.pdf"},
        {".hidden.pdf", "hidden.pdf"},
        {"Rech\tnung.pdf", "Rechnung.pdf"},
        {"Rech\u200Dnung\u200E.pdf", "Rechnung.pdf"},
        {"a\\b.pdf", "a\\b.pdf"},
        {"\u00A0Rechnung\u2028.pdf", "Rechnung.pdf"},
        {repeat("a", 300) + ".pdf", repeat("a", 251) + ".pdf"},
        {repeat("ä", 300) + ".pdf", repeat("ä", 125) + ".pdf"},
        // Cut at the byte limit, the stem ends in blanks and dots: they go.
        {repeat("a", 248) + " .." + repeat("b", 10) + ".pdf", repeat("a", 248) + ".pdf"},
        // A letter with a combining mark is never split.
        {repeat("a", 250) + "e\u0301" + ".pdf", repeat("a", 250) + ".pdf"},
        // Composition stays as written.
        {"Gro\u0308sse.pdf", "Gro\u0308sse.pdf"},
        {"Gr\u00F6sse.pdf", "Gr\u00F6sse.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PDFFilename::normalized(c.name), c.normalized);
        auto problem = PDFFilename::problem(c.name);
        if (c.name == c.normalized) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            EXPECT_EQ(problem, correction(c.normalized));
        }
    }
    // Written out in full, because the table builds its expected messages with correction() and
    // would not notice a slip in that helper.
    EXPECT_EQ(PDFFilename::problem("Rechnung"), "Kein gültiger PDF-Dateiname. Korrektur: „Rechnung.pdf“");
}

TEST(PDFFilename, BytesThatAreNoUTF8AreAProblem) {
    std::string name = "Rechnung\xFF.pdf";
    // The stray byte becomes U+FFFD, so the proposed name is itself valid UTF-8.
    EXPECT_EQ(PDFFilename::normalized(name), "Rechnung\uFFFD.pdf");
    EXPECT_EQ(PDFFilename::problem(name), correction("Rechnung\uFFFD.pdf"));
}

TEST(DocumentFilename, MakesAFileNameFromAStem) {
    // Unlike normalized(), this replaces a backslash and writes the extension in lower case. Both
    // limits can apply: of 200 "ä", 160 would still be 320 bytes, so 125 remain.
    struct Case {
        std::string stem;
        std::string filename;
    } cases[] = {
        {"a\\b", "a-b.pdf"},
        {"Rechnung.pdf", "Rechnung.pdf"},
        {"Scan.PDF", "Scan.pdf"},
        {"", "Dokument.pdf"},
        {"2024-03-05 - GitHub - Copilot", "2024-03-05 - GitHub - Copilot.pdf"},
        {repeat("x", 200), repeat("x", 160) + ".pdf"},
        // 160 characters, not bytes or code points; the byte limit on top.
        {repeat("x", 150) + repeat("ä", 20), repeat("x", 150) + repeat("ä", 10) + ".pdf"},
        {repeat("x", 150) + repeat("e\u0301", 20), repeat("x", 150) + repeat("e\u0301", 10) + ".pdf"},
        {repeat("ä", 200), repeat("ä", 125) + ".pdf"},
        // Cut at 160 characters, the stem ends in a blank and loses it.
        {repeat("x", 159) + " yyy", repeat("x", 159) + ".pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        EXPECT_EQ(DocumentScan::filename(c.stem), c.filename);
    }
}

// Random names from an alphabet of the characters the rule treats
// specially: whatever comes in, the result is one safe file name.
TEST(PDFFilename, AnyNameBecomesOneSafeNormalName) {
    // The NUL needs the counted constructor, since a literal would end at it and add nothing.
    // "\xC3" opens a two-byte letter that no entry completes.
    const std::vector<std::string> alphabet = {
        "a", "Z", "ä", "e\u0301", "\U0001F1E9\U0001F1EA", "漢", "/", ":", "\\", ".", " ", "\t", "\n",
        "\u00A0", "\u2028", "\u0085", "\u200D", "\u200E", "\u00AD", std::string(1, '\0'), "\x7F",
        "p", "d", "f", "P", "D", "F", ".pdf", ".PDF", "\xC3", "\xFF"};
    // The fixed seed gives the same names in each run, so a round number from a failure can be
    // reproduced.
    std::mt19937 random(20240305);
    for (int round = 0; round < 3000; ++round) {
        std::string name;
        int length = static_cast<int>(random() % 400);
        for (int i = 0; i < length; ++i) name += alphabet[random() % alphabet.size()];
        for (const std::string& result : {PDFFilename::normalized(name), DocumentScan::filename(name)}) {
            SCOPED_TRACE(::testing::Message() << "round " << round);
            // Normalizing twice must equal normalizing once; a blank laid bare by the cut at the
            // byte limit would show here.
            ASSERT_EQ(PDFFilename::normalized(result), result);
            ASSERT_EQ(PDFFilename::problem(result), std::nullopt);
            ASSERT_LE(result.size(), PDFFilename::maximumBytes);
            ASSERT_TRUE(support::isValidUTF8(result));
            for (char32_t c : support::codePoints(result)) {
                ASSERT_NE(c, U'/');
                ASSERT_NE(c, U':');
                ASSERT_FALSE(support::isControlOrFormat(c));
            }
            // Guards the substr calls below, where size() - 4 would wrap around for a shorter
            // result.
            ASSERT_GT(result.size(), 4u);
            ASSERT_EQ(support::lowercased(result.substr(result.size() - 4)), ".pdf");
            std::string stem = result.substr(0, result.size() - 4);
            // Also makes sure that front() on the next line has a character to read.
            ASSERT_FALSE(support::trimWhiteSpace(stem).empty());
            ASSERT_NE(stem.front(), '.');
        }
        // The 4 is for ".pdf". Only filename() has this limit; normalized() may keep up to 251
        // one-byte characters before the extension.
        ASSERT_LE(support::graphemeCount(DocumentScan::filename(name)), DocumentScan::kMaximumStemCharacters + 4);
    }
}

}  // namespace
}  // namespace document_workflow
