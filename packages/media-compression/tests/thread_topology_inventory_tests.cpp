// Article threads as one canonical text: closed rings of beads checked by
// identity, beads on pages of the document, rectangles and information
// reals by their bit patterns, and every limit ending in `malformed`.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_seed_corpus.hpp"

#include "media_compression/pdf_thread_topology_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/sha256.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;

// Objects of a document: `pages` pages numbered from 3, then `objects`
// (a body beginning "stream " is a stream's dictionary entries, its data
// the rest after a "|"), and the catalog's /Threads value.
struct ThreadDocument {
    // Two pages take objects 3 and 4, so the first body in `objects` is object 5, which the
    // default `threads` names. A fixture with another page count has to shift its thread and bead
    // numbers to match.
    int pages = 2;
    std::vector<std::string> objects;
    std::string threads = "[5 0 R]";
};

// Pages go in before the bodies because the references in the fixtures are fixed numbers: body i
// becomes object 3 + `pages` + i. Adding anything between them would make every /T, /N, /V and /F
// point to the wrong object.
std::string documentBytes(const ThreadDocument& fixture) {
    PDFFixtureBuilder builder;
    for (int page = 0; page < fixture.pages; ++page) builder.addPage("/MediaBox [0 0 10 10]");
    for (const auto& body : fixture.objects) {
        if (body.starts_with("stream ")) {
            // The first bar splits the body, so the dictionary entries may not contain one, while
            // the data after it may. The 7 is the length of "stream ".
            const auto bar = body.find('|');
            builder.addStreamWithLength(body.substr(7, bar - 7), body.substr(bar + 1));
        } else {
            builder.add(body);
        }
    }
    builder.setCatalogEntries("/Threads " + fixture.threads);
    return builder.bytes();
}

// Each way to fail has its own text, so a fixture that cannot be opened or has lost its /Threads
// entry does not pass as an expected "malformed". Only the inventory's own Failure is caught;
// another exception fails the test.
std::string canonicalText(const std::string& bytes) {
    const auto document = pdfmodel::Document::openBytes(bytes);
    if (!document) return "document cannot be opened";
    const auto threads = document->catalog().get("Threads");
    if (!threads) return "no threads";
    try {
        return PDFThreadTopologyInventory(*document).canonical(*threads);
    } catch (const PDFThreadTopologyInventory::Failure&) {
        return "malformed";
    }
}

std::string canonicalText(const ThreadDocument& fixture) { return canonicalText(documentBytes(fixture)); }

// A bead of thread 5 on page object `page`.
std::string bead(int next, int previous, int page = 3, const std::string& rectangle = "[0 0 1 1]") {
    // /T is fixed to object 5, so this helper fits only fixtures whose thread is object 5, that
    // is, those with two pages and the thread as first body.
    return "<< /T 5 0 R /N " + std::to_string(next) + " 0 R /V " + std::to_string(previous) + " 0 R /P " +
           std::to_string(page) + " 0 R /R " + rectangle + " >>";
}

// Thread 5 with beads 6 and 7 on the two pages, and its information.
ThreadDocument twoBeads(const std::string& information) {
    // `information` is pasted straight after the /F reference, so it starts with a space or is
    // empty. In a ring of two, each bead's next and previous are the same other bead. The next
    // body appended becomes object 8.
    return {2, {"<< /F 6 0 R" + information + " >>", bead(7, 7, 3), bead(6, 6, 4)}, "[5 0 R]"};
}

const std::string kOne = "4607182418800017408";  // the bits of 1.0
// The four numbers keep the order of /R, so [0 0 1 1] gives two zero patterns and then two
// patterns of 1.0.
const std::string kUnit = "0,0," + kOne + "," + kOne;
// Pages are written as indexes from 0, not object numbers: page object 3 is p:0 and object 4 is
// p:1. A semicolon parts the beads of a ring, beginning with the one /F names.
const std::string kTwoBeadRing = "b:p:0:r:" + kUnit + ";p:1:r:" + kUnit;

// The separator stands only between copies, so "5 0 R" twice with a space gives "5 0 R 5 0 R", and
// a count of 0 gives an empty text.
std::string repeated(const std::string& text, int count, const std::string& separator) {
    std::string joined;
    for (int index = 0; index < count; ++index) joined += (index > 0 ? separator : "") + text;
    return joined;
}

TEST(ThreadTopologyInventory, WritesClosedRingsAndRefusesMalformedThreads) {
    struct Row {
        const char* what;
        ThreadDocument fixture;
        std::string expected;
    };
    // A bar parts a thread's information from its beads and also one thread from the next. The
    // rows with 256 and 257 threads repeat one reference, so the limit counts array entries, not
    // distinct threads. In the ring that misses /F, the walk goes 6, 7, 8 and then back to 7,
    // never to 6. Information keys come out sorted (S, B, Z, A, N, R become A, B, N, R, S, Z), and
    // strings are Base64: 60 bytes of "a" make 20 times "YWFh".
    const std::vector<Row> rows = {
        {"an empty Threads array", {2, {}, "[]"}, ""},
        {"a Threads value that is no array", {2, {}, "<< >>"}, "malformed"},
        {"a thread that is no dictionary", {2, {"[1 2]"}, "[5 0 R]"}, "malformed"},
        {"a single bead whose N and V are itself",
         {2, {"<< /F 6 0 R >>", bead(6, 6)}, "[5 0 R]"}, "i:none|b:p:0:r:" + kUnit},
        {"two beads without I", twoBeads(""), "i:none|" + kTwoBeadRing},
        {"two beads with an empty I", twoBeads(" /I << >>"), "i:{}|" + kTwoBeadRing},
        {"an I that is no dictionary", twoBeads(" /I [1]"), "malformed"},
        {"an I that is null", twoBeads(" /I null"), "malformed"},
        {"256 threads", {2, {"<< /F 6 0 R >>", bead(6, 6)}, "[" + repeated("5 0 R", 256, " ") + "]"},
         repeated("i:none|b:p:0:r:" + kUnit, 256, "|")},
        {"257 threads", {2, {"<< /F 6 0 R >>", bead(6, 6)}, "[" + repeated("5 0 R", 257, " ") + "]"}, "malformed"},
        {"a ring that returns to a bead other than F",
         {2, {"<< /F 6 0 R >>", bead(7, 8), bead(8, 6), bead(7, 7)}, "[5 0 R]"}, "malformed"},
        // Object 7 has the same entries as thread 5 but is another object.
        {"beads whose T is another thread with the same entries",
         {2, {"<< /F 6 0 R >>", "<< /T 7 0 R /N 6 0 R /V 6 0 R /P 3 0 R /R [0 0 1 1] >>", "<< /F 6 0 R >>"},
          "[5 0 R]"},
         "malformed"},
        {"a next bead whose V does not point back", {2, {"<< /F 6 0 R >>", bead(7, 7), bead(6, 7)}, "[5 0 R]"},
         "malformed"},
        {"a previous bead whose N does not point back", {2, {"<< /F 6 0 R >>", bead(7, 7), bead(7, 6)}, "[5 0 R]"},
         "malformed"},
        // Object 8 has the same entries as bead 6 but is another object.
        {"a neighbour that points back to a copy of the bead",
         {2, {"<< /F 6 0 R >>", bead(7, 7), bead(6, 8), bead(7, 7)}, "[5 0 R]"}, "malformed"},
        {"a bead without V", {2, {"<< /F 6 0 R >>", "<< /T 5 0 R /N 6 0 R /P 3 0 R /R [0 0 1 1] >>"}, "[5 0 R]"},
         "malformed"},
        {"a bead on a page that is no page of the document",
         {2, {"<< /F 6 0 R >>", bead(6, 6, 7), "<< /Type /Page /MediaBox [0 0 10 10] >>"}, "[5 0 R]"}, "malformed"},
        {"an R of three numbers", {2, {"<< /F 6 0 R >>", bead(6, 6, 3, "[0 0 1]")}, "[5 0 R]"}, "malformed"},
        {"an R with a name", {2, {"<< /F 6 0 R >>", bead(6, 6, 3, "[0 0 1 /One]")}, "[5 0 R]"}, "malformed"},
        {"rectangles compare bit for bit: 612 and 612.0 alike",
         {2, {"<< /F 6 0 R >>", bead(6, 6, 4, "[0 0.0 612 612.0]")}, "[5 0 R]"},
         "i:none|b:p:1:r:0,0,4648594424748572672,4648594424748572672"},
        {"but 0 and -0.0 not", {2, {"<< /F 6 0 R >>", bead(6, 6, 4, "[-0.0 0 1 1]")}, "[5 0 R]"},
         "i:none|b:p:1:r:9223372036854775808,0," + kOne + "," + kOne},
        {"information values of every kind",
         twoBeads(" /I << /S (" + std::string(60, 'a') + ") /B true /Z null /A [1 /x] /N /Caf#C3#A9 /R 1.0 >>"),
         "i:{A=[i:1,n:x],B=b:1,N=n:Café,R=r:" + kOne + ",S=s:" + repeated("YWFh", 20, "") + ",Z=null}|" +
             kTwoBeadRing},
        {"the integer 1 in information", twoBeads(" /I << /V 1 >>"), "i:{V=i:1}|" + kTwoBeadRing},
        {"the real 1.0 in information", twoBeads(" /I << /V 1.0 >>"), "i:{V=r:" + kOne + "}|" + kTwoBeadRing},
        {"information that contains itself", {2, {"<< /F 6 0 R /I 7 0 R >>", bead(6, 6), "<< /Self 7 0 R >>"}, "[5 0 R]"},
         "malformed"},
        {"information that contains itself through an array",
         {2, {"<< /F 6 0 R /I 7 0 R >>", bead(6, 6), "<< /List [1 7 0 R] >>"}, "[5 0 R]"}, "malformed"},
        {"one dictionary twice side by side in information",
         {2, {"<< /F 6 0 R /I << /A 7 0 R /B 7 0 R >> >>", bead(6, 6), "<< /X 1 >>"}, "[5 0 R]"},
         "i:{A={X=i:1},B={X=i:1}}|b:p:0:r:" + kUnit},
    };
    for (const auto& row : rows) {
        // The bytes are built once, so the seed check and the canonical text below work on the
        // same document. The seed's name is made from `what`, which is why the descriptions should
        // stay distinct.
        const std::string bytes = documentBytes(row.fixture);
        media_compression::testing::expectFuzzSeed(media_compression::testing::seedName("threads", row.what), bytes);
        EXPECT_EQ(canonicalText(bytes), row.expected) << row.what;
    }
}

TEST(ThreadTopologyInventory, ReadsInformationStreamsUnderTheirLimits) {
    const std::string megabyte(1048576, 'm');
    // Object 8 does not exist yet at this point; the stream pushed next gets that number, after
    // thread 5 and beads 6 and 7.
    ThreadDocument fixture = twoBeads(" /I << /M 8 0 R >>");
    fixture.objects.push_back("stream /Subtype /Note|" + megabyte);
    // A stream is written as its dictionary, its byte count and the SHA-256 of its data, so a
    // megabyte adds only a short text. Exactly 1,048,576 bytes still pass.
    EXPECT_EQ(canonicalText(fixture), "i:{M=stream:{Length=i:1048576,Subtype=n:Note}:1048576:" +
                                          support::sha256Hex(megabyte) + "}|" + kTwoBeadRing);
    // Replacing the last body keeps the stream at object 8, so the only change is one more byte,
    // 1,048,577 in all.
    fixture.objects.back() = "stream /Subtype /Note|" + megabyte + "m";
    EXPECT_EQ(canonicalText(fixture), "malformed") << "a declared length above 1 MiB";
}

// 4,096 beads over all threads pass and one more fails: each thread is one
// ring of `counts[i]` beads on page 0.
std::string ringsOf(const std::vector<int>& counts) {
    // With a single page, object 3 is the page and the first thread is object 4, which is where
    // `number` starts.
    ThreadDocument fixture{1, {}, "["};
    int number = 4;
    for (const int count : counts) {
        const int thread = number;
        fixture.threads += std::to_string(thread) + " 0 R ";
        fixture.objects.push_back("<< /F " + std::to_string(thread + 1) + " 0 R >>");
        for (int index = 0; index < count; ++index) {
            // Beads follow their thread directly. For thread 4 with 3 beads (objects 5, 6, 7), the
            // last one, index 2, gets next 5 + 3 % 3 = 5, and index 0 gets previous 5 + 2 % 3 = 7.
            // Adding `count` before the remainder keeps index 0 from giving -1.
            const int next = thread + 1 + (index + 1) % count;
            const int previous = thread + 1 + (index + count - 1) % count;
            fixture.objects.push_back("<< /T " + std::to_string(thread) + " 0 R /N " + std::to_string(next) +
                                      " 0 R /V " + std::to_string(previous) + " 0 R /P 3 0 R /R [0 0 0 0] >>");
        }
        // Steps over the thread and its beads: after thread 4 with 3 beads the next thread is
        // object 8. This must match the number of bodies pushed above.
        number += 1 + count;
    }
    fixture.threads += "]";
    return canonicalText(fixture);
}

TEST(ThreadTopologyInventory, CountsBeadsOverAllThreads) {
    const std::string threeBeads = "i:none|b:p:0:r:0,0,0,0;p:0:r:0,0,0,0;p:0:r:0,0,0,0";
    EXPECT_EQ(ringsOf({3}), threeBeads);
    // Each bead "p:0:r:0,0,0,0" has 13 characters, 2,048 beads need 2,047 semicolons, and the last
    // 1 is the bar between the threads: 2 * (9 + 26,624 + 2,047) + 1 = 57,361.
    EXPECT_EQ(ringsOf({2048, 2048}).size(), 2 * (std::string("i:none|b:").size() + 2048 * 13 + 2047) + 1);
    // Neither ring is above 4,096 by itself; only their sum, 4,097, is, so the count must carry
    // over from one thread to the next.
    EXPECT_EQ(ringsOf({2048, 2049}), "malformed");
    EXPECT_EQ(ringsOf({4097}), "malformed");
}

// One thread of one bead on the first page, after `pages` pages.
ThreadDocument singleBeadAfter(int pages) {
    // The thread follows the last page: with 4,096 pages it is object 4,099 and its bead object
    // 4,100. The bead lies on the first page, so a refusal comes from the page count and not from
    // where the bead is.
    const std::string thread = std::to_string(3 + pages), first = std::to_string(4 + pages);
    return {pages,
            {"<< /F " + first + " 0 R >>",
             "<< /T " + thread + " 0 R /N " + first + " 0 R /V " + first + " 0 R /P 3 0 R /R [0 0 1 1] >>"},
            "[" + thread + " 0 R]"};
}

TEST(ThreadTopologyInventory, RefusesThreadsInDocumentsBeyond4096Pages) {
    // The expected text is empty; "no threads" is only the message shown on failure here. An empty
    // array is accepted even with 4,097 pages.
    EXPECT_EQ(canonicalText({4097, {}, "[]"}), "") << "no threads";
    EXPECT_EQ(canonicalText(singleBeadAfter(4097)), "malformed");
    EXPECT_EQ(canonicalText(singleBeadAfter(4096)), "i:none|b:p:0:r:" + kUnit);
}

// Two strings of 48,000 bytes (64,000 in Base64) directly in the
// information stay within the counted budget; one level deeper, every text
// counts once more and the same strings exceed it.
TEST(ThreadTopologyInventory, CountsEveryTextAgainAtEachEnclosingLevel) {
    // Base64 turns 3 bytes into 4 characters, so 48,000 bytes give 64,000 without padding, and the
    // two strings 128,000.
    const std::string strings = "/A (" + std::string(48000, 'a') + ") /B (" + std::string(48000, 'b') + ")";
    const std::string flat = canonicalText(twoBeads(" /I << " + strings + " >>"));
    EXPECT_TRUE(flat.starts_with("i:{A=s:YWFh")) << flat.substr(0, 40);
    EXPECT_LT(flat.size(), std::size_t{262144});
    // Nesting makes the finished text only a few characters longer than the flat one, so its final
    // size cannot be what refuses it. The repeated counting at the inner level is what this case
    // tests.
    EXPECT_EQ(canonicalText(twoBeads(" /I << /X << " + strings + " >> >>")), "malformed");
    EXPECT_EQ(canonicalText(twoBeads(" /I << /X [(" + std::string(48000, 'a') + ") (" + std::string(48000, 'b') +
                                     ")] >>")),
              "malformed")
        << "an array counts as a level too";
}

TEST(ThreadTopologyInventory, LimitsInformationDepth) {
    // Builds arrays one inside the other with an empty one in the middle: 3 levels give "[[[]]]".
    const auto nested = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
    };
    // The information dictionary is at depth 0, its values from depth 1.
    const std::string deepest = canonicalText(twoBeads(" /I << /A " + nested(24) + " >>"));
    // The outermost array is at depth 1, so 24 levels end at depth 24, the deepest accepted. The
    // 25 levels below reach depth 25 and are refused.
    EXPECT_TRUE(deepest.starts_with("i:{A=[[")) << deepest;
    EXPECT_EQ(canonicalText(twoBeads(" /I << /A " + nested(25) + " >>")), "malformed");
}

}  // namespace
}  // namespace media_compression
