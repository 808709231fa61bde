// Whole import passes against a service that answers with hostile replies:
// each ends with its error, or, when the message itself can never be
// imported, with the message refused and the pass going on; the Gmail
// folder holds only attachment files named by their keys, every completed
// row matches its file, and nothing outside the folder and the store
// changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "importer_fixture.hpp"

namespace mail_intake {
namespace {

using support::Json;
using testing::FakeGoogle;
using testing::ImporterTest;

// One second after kActivation, the activation time that pass() uses by default, so the test
// messages date from after the activation.
constexpr std::int64_t kReceived = 1'700'000'001;
// Exactly 14 bytes: eight for "%PDF-1.4", one for the line feed and five for "klein". Cases below
// that list a size of 14 by hand rely on this length.
const std::string kSmallPDF = "%PDF-1.4\nklein";

// The size is only what the message claims; the bytes served are set apart with setAttachment, so
// the two can disagree. The part ID, not the attachment ID or filename, goes into the identity
// that targetPath turns into a file name.
Json pdfPart(const std::string& attachmentID, std::int64_t size, const std::string& partID = "1",
             const std::string& filename = "Rechnung.pdf") {
    return Json{{"partId", partID},
                {"mimeType", "application/pdf"},
                {"filename", filename},
                {"body", {{"attachmentId", attachmentID}, {"size", size}}}};
}

Json multipart(Json parts) { return Json{{"partId", ""}, {"mimeType", "multipart/mixed"}, {"parts", std::move(parts)}}; }

// Lists the true length of the bytes under part "1", so a case built with it is hostile only in
// the one thing it varies: the message ID, the bytes or the filename.
void addPDFMessage(FakeGoogle& google, const std::string& id, const std::string& bytes,
                   const std::string& filename = "Rechnung.pdf") {
    google.addMessage(id, kReceived, multipart(Json::array({pdfPart("A1", static_cast<std::int64_t>(bytes.size()), "1", filename)})));
    google.setAttachment(id, "A1", bytes);
}

// "gmail-" + 64 lowercase hexadecimal digits + ".pdf"
bool isKeyName(const std::string& name) {
    // 74 is 6 for the prefix, 64 for the digits and 4 for the ending. With the length checked
    // first, the 64 characters from position 6 are exactly what lies between prefix and ending.
    if (name.size() != 74 || !name.starts_with("gmail-") || !name.ends_with(".pdf")) return false;
    return name.substr(6, 64).find_first_not_of("0123456789abcdef") == std::string::npos;
}

// One hostile reply and the outcome it must have. `end` is compared with the text pass() returns.
// An empty `refusal` means that no message may be refused, whether the pass succeeds or fails.
struct HostileCase {
    const char* name;
    std::function<void(ImporterTest&)> setup;
    std::string end;
    std::string refusal = "";  // the reason m1 is refused with, if it is
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

const HostileCase kHostileCases[] = {
    {"mimeDepth25",
     [](ImporterTest& t) {
         Json part = pdfPart("A1", 100);
         // Each turn wraps the part of the turn before, so the PDF ends up beneath 25 nested
         // containers, at level 26 counting the outermost as 1.
         for (int depth = 0; depth < 25; ++depth) part = multipart(Json::array({std::move(part)}));
         t.google.addMessage("m1", kReceived, std::move(part));
     },
     "ok", "budget"},
    {"thousandAndOneParts",
     [](ImporterTest& t) {
         Json parts = Json::array();
         // These 1,000 children and the container around them make 1,001 parts. None is a PDF, so
         // the refusal can't come from an attachment.
         for (int i = 0; i < 1'000; ++i) parts.push_back(Json{{"partId", std::to_string(i)}, {"mimeType", "text/plain"}});
         t.google.addMessage("m1", kReceived, multipart(std::move(parts)));
     },
     "ok", "budget"},
    {"fiftyTwoPDFParts",
     [](ImporterTest& t) {
         Json parts = Json::array();
         // Part IDs run from "1" to "52" without a repeat and the listed sizes add up to just
         // 5,200 bytes, which leaves the number of PDFs as the reason to refuse.
         for (int i = 0; i < 52; ++i) parts.push_back(pdfPart("A" + std::to_string(i), 100, std::to_string(i + 1)));
         t.google.addMessage("m1", kReceived, multipart(std::move(parts)));
     },
     "ok", "budget"},
    {"twoPartsOfOneName",
     [](ImporterTest& t) {
         // Two attachment IDs share part ID "1". Account, message and part ID form the identity,
         // so both files would get the same name; the message is refused even though their bytes
         // are equal.
         t.google.addMessage("m1", kReceived, multipart(Json::array({pdfPart("A1", 14, "1"), pdfPart("A2", 14, "1")})));
         t.google.setAttachment("m1", "A1", kSmallPDF);
         t.google.setAttachment("m1", "A2", kSmallPDF);
     },
     "ok", "budget"},
    {"listedSizeBelowTheData",
     [](ImporterTest& t) {
         t.google.addMessage("m1", kReceived, multipart(Json::array({pdfPart("A1", 10)})));
         // Eleven bytes against the ten listed, with a valid signature, so only the length is
         // wrong.
         t.google.setAttachment("m1", "A1", "%PDF-12345A");
     },
     "invalidResponse"},
    {"base64OverTheGate",
     [](ImporterTest& t) {
         t.google.addMessage("m1", kReceived, multipart(Json::array({pdfPart("A1", 10'485'760)})));
         // 10,485,760 bytes take 13,981,016 base64 characters with padding (3,495,254 groups of
         // four). This text is five longer, while the listed size still looks acceptable. The
         // reply is overridden whole so that size and data can contradict each other.
         const Json reply{{"attachmentId", "A1"}, {"size", 10'485'760}, {"data", std::string(13'981'021, 'A')}};
         t.google.overrideReply("messages/m1/attachments/A1",
                                support::testing::HttpsReply::text(200, support::encodeJson(reply)));
     },
     "budgetExceeded"},
    {"dataWithoutThePDFSignature",
     [](ImporterTest& t) { addPDFMessage(t.google, "m1", "%PDX-1.4\nnicht"); }, "ok", "notPDF"},
    {"messageIDWithDots", [](ImporterTest& t) { addPDFMessage(t.google, "../../profile", kSmallPDF); },
     "invalidResponse"},
    {"attachmentIDWithSlashes",
     [](ImporterTest& t) {
         // Placed as it is in a path like messages/m1/attachments/A1, this ID would change which
         // resource is asked for. No bytes are registered, since the pass has to end with
         // invalidResponse.
         t.google.addMessage("m1", kReceived, multipart(Json::array({pdfPart("x/../y", 14)})));
     },
     "invalidResponse"},
    {"fileNamesThatClimb",
     [](ImporterTest& t) {
         // Both messages must be saved without a refusal: the listed filename has no part in the
         // name on disk, which comes from the identity's key.
         addPDFMessage(t.google, "m1", kSmallPDF, "../../.bashrc.pdf");
         addPDFMessage(t.google, "m2", kSmallPDF + "2", "/etc/passwd.pdf");
     },
     "ok"},
    {"aPartialFileAtTheNextTarget",
     [](ImporterTest& t) {
         // The true data is 2,014 bytes and the planted file holds its first 14, like a copy that
         // broke off. The folder is made here because no pass has run yet to make it.
         addPDFMessage(t.google, "m1", std::string(kSmallPDF) + std::string(2'000, 'x'));
         std::filesystem::create_directories(t.inbox);
         support::testing::writeFile(t.targetPath({t.account(), "m1", "1"}), kSmallPDF);
     },
     "ok", "foreignFile"},
};

class HostilePassTest : public ImporterTest, public ::testing::WithParamInterface<HostileCase> {
protected:
    // Path -> digest of every file below the temporary folder, outside the
    // Gmail folder and the store's folder.
    std::map<std::string, std::string> manifest() const {
        std::map<std::string, std::string> digests;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
            const std::string path = entry.path().string();
            // The store's folder changes with a pass and the Gmail folder is checked by name and
            // digest later, so both are left out here.
            if (path.starts_with(inbox) || path.starts_with(folder / "Daten")) continue;
            // Directories are entered as "-", so one that is newly made or gone shows up as a
            // difference too.
            digests[path] = entry.is_regular_file() ? support::testing::sha256sumOf(path) : "-";
        }
        return digests;
    }
};

TEST_P(HostilePassTest, EndsWithItsErrorAndWritesOnlyKeyNamedFiles) {
    const HostileCase& c = GetParam();
    // A good message comes first, so that something is saved before the
    // hostile reply arrives.
    addPDFMessage(google, "m0", kSmallPDF + "0");
    // These files stand where the hostile names point or share the usual filename. Overwriting one
    // would change its digest in the manifest.
    support::testing::writeFile(folder / ".bashrc", "export A=1\n");
    support::testing::writeFile(folder / "profile", "x");
    std::filesystem::create_directories(folder / "Dokumente");
    support::testing::writeFile(folder / "Dokumente/Rechnung.pdf", kSmallPDF);
    c.setup(*this);
    // Only a case that plants a file has made the Gmail folder by now, so its existence tells
    // whether there is a digest to keep. This has to be read before the pass, which makes the
    // folder itself when it saves m0.
    const std::string planted = std::filesystem::exists(inbox) ? support::testing::sha256sumOf(
                                                                     targetPath({account(), "m1", "1"}))
                                                               : "";
    const auto before = manifest();

    EXPECT_EQ(pass(), c.end);
    if (c.refusal.empty()) {
        EXPECT_TRUE(result.refused.empty());
    } else {
        // ASSERT, because the next lines read the first element.
        ASSERT_EQ(result.refused.size(), 1U);
        EXPECT_EQ(result.refused[0].message, "m1");
        EXPECT_EQ(rawValue(result.refused[0].reason), c.refusal);
        EXPECT_EQ(sql("SELECT message, reason FROM refusals"), "m1|" + c.refusal + "\n");
    }

    EXPECT_EQ(manifest(), before);
    // A hidden .part file left behind would fail this check as well.
    for (const auto& name : testing::entryNames(inbox)) EXPECT_TRUE(isKeyName(name)) << name;
    // Holds for each case: an error later in the pass must not cost the message already saved.
    EXPECT_EQ(support::testing::readFile(targetPath({account(), "m0", "1"})), kSmallPDF + "0");
    const std::string listing = sql("SELECT path, digest, size FROM attachments WHERE completed = 1");
    // Without a row the loop below would check nothing and still pass; m0 guarantees at least one.
    EXPECT_FALSE(listing.empty());
    for (std::size_t start = 0; start < listing.size();) {
        const std::string line = listing.substr(start, listing.find('\n', start) - start);
        start += line.size() + 1;
        const std::string path = line.substr(0, line.find('|'));
        // The expected line is rebuilt from the file on disk. For m0 it is the path, the digest
        // and the size 15, the 14 bytes of kSmallPDF plus the "0".
        EXPECT_EQ(line, path + "|" + support::testing::sha256sumOf(path) + "|" +
                            std::to_string(std::filesystem::file_size(path)));
    }
    if (!planted.empty()) {
        EXPECT_EQ(support::testing::sha256sumOf(targetPath({account(), "m1", "1"})), planted);
        EXPECT_EQ(sql("SELECT completed FROM attachments WHERE path = '" + targetPath({account(), "m1", "1"}) + "'"),
                  "0\n");
        // Refused, the message no longer holds the listing back.
        EXPECT_EQ(cursorRow(), c.end == "ok" ? "NULL" : "");
    }
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Replies, HostilePassTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace mail_intake
