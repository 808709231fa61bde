// The candidate validation session with a structural double and real PDFs
// held as published outputs: verdicts, the cache, the per-digest ledger,
// identity and digest proofs, diagnostics and observations.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_workflow_testing/pdf_writer.hpp"
#include "media_compression/pdf_compression_candidate_validation_session.hpp"
#include "media_compression/pdf_compression_original_page_source.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_validation_cache.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "validation_fixtures.hpp"
#include "publication_fixture.hpp"

namespace media_compression {
namespace {

using document_workflow::testing::PDFWriter;
using support::FileURL;
using Stage = PDFCompressionCacheStage;
using Outcome = PDFCompressionCandidateObservation::Outcome;
using ObservedStage = PDFCompressionCandidateObservation::Stage;
using Lines = std::vector<std::string>;

// The line of a page whose text and picture match the original exactly. Page numbers in these
// lines count from one, while page indices in the code count from zero.
constexpr const char* kAccepted = "page %d text=1.0 luminance=1.0 edge=1.0 color=1.0";

std::string acceptedLine(int page) {
    char line[80];
    std::snprintf(line, sizeof line, kAccepted, page);
    return line;
}

// Every page carries its own number in its first line, so no two pages of one document have the
// same text. changedPage counts from zero and replaces just that first line; the default of -1
// matches no page. textPDF(3, "Rechnung Seite 9", 1) therefore alters the second of three pages.
std::string textPDF(int pages, const std::string& changedPageText = "", int changedPage = -1) {
    PDFWriter writer;
    for (int page = 0; page < pages; ++page)
        writer.textLines({page == changedPage ? changedPageText : "Rechnung Seite " + std::to_string(page + 1),
                          "Betrag: 1.234,56 EUR"});
    return writer.data();
}

// Counts its comparisons, returns the chosen rejection, records the
// original it was handed, and may act on the candidate while it compares.
struct StructuralDouble {
    // All state sits behind shared pointers because the validator keeps a copy of this struct. A
    // test can thus change the rejection or the hook after the session was built, and can read the
    // count from its own copy.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::shared_ptr<std::optional<PDFCandidateRejection>> rejection =
        std::make_shared<std::optional<PDFCandidateRejection>>();
    std::shared_ptr<const pdfmodel::Document*> original = std::make_shared<const pdfmodel::Document*>(nullptr);
    std::shared_ptr<std::function<void()>> during = std::make_shared<std::function<void()>>();

    PDFCompressionStructuralValidator validator() const {
        PDFCompressionStructuralValidator structural;
        // The capture by value copies the pointers, not what they point to. Each comparison is
        // counted first, then asks the provider for the original, then runs the hook, and reads
        // the verdict last, so a hook can still set the rejection that this same comparison
        // returns.
        structural.comparison = [*this](const PDFCompressionStructuralValidator&, const std::string&,
                                        const std::string&,
                                        const PDFCompressionStructuralValidator::OriginalDocumentProvider& provider) {
            ++*calls;
            *original = provider();
            // An empty function throws when called, so the hook runs just when a test has set one.
            if (*during) (*during)();
            return *rejection;
        };
        return structural;
    }
};

using media_compression::testing::processorFailure;

// Gives each test its own folder, structural double and counters. The session reports back through
// callbacks that write into these members, so a session must not be used after its fixture is
// gone.
class ValidationSession : public ::testing::Test {
protected:
    support::testing::TemporaryFolder folder;
    StructuralDouble structural;
    int keysComputed = 0;
    int loads = 0;
    // Not owned. It is kept to compare addresses, so that a test can tell whether two users
    // received the same document object.
    const pdfmodel::Document* loadedOriginal = nullptr;
    std::vector<PDFCompressionCandidateObservation> observations;

    std::string writeCandidate(const std::string& name, const std::string& bytes) {
        const std::string path = folder / name;
        support::testing::writeFile(path, bytes);
        return path;
    }

    // Keys are unique to this test's folder: the cache is the process's.
    PDFCompressionCacheKey keyOf(const PDFCompressionCandidate& candidate) const {
        // The signature contains the candidate's id, so candidates with different ids never share
        // an entry. Two sessions of one test do share keys for the same candidate, and some tests
        // depend on that. The remaining fields keep their defaults.
        PDFCompressionCacheKey key;
        key.sourceIdentity = folder.path();
        key.strategySignature = candidate.strategySignature;
        return key;
    }

    // Writes the original to original.pdf and describes it as pageCount digital letter pages. A
    // second call in the same test overwrites that file, so callers pass the same bytes again.
    // pageCount is not derived from the PDF and has to match it.
    std::unique_ptr<PDFCompressionCandidateValidationSession> session(
        const std::string& original, std::int64_t pageCount,
        PDFCompressionCandidateValidationSession::ValidationOverride validationOverride = {},
        PDFCompressionMode mode = PDFCompressionMode::automatic) {
        const std::string path = writeCandidate("original.pdf", original);
        return std::make_unique<PDFCompressionCandidateValidationSession>(
            FileURL::fromPath(path), mode,
            testing::analysisOfShapes(std::vector<testing::PageShape>(static_cast<std::size_t>(pageCount),
                                                                      testing::PageShape{})),
            structural.validator(), std::move(validationOverride),
            [this](const PDFCompressionCandidate& candidate) {
                ++keysComputed;
                return keyOf(candidate);
            },
            [this](const PDFCompressionCandidateObservation& observation) { observations.push_back(observation); },
            [this](const FileURL& url) {
                // Counts how often the original is really opened, and notes the address of the
                // resulting document before ownership passes to the session.
                ++loads;
                auto document = pdfmodel::Document::open(url.path());
                loadedOriginal = document.get();
                return document;
            });
    }

    // Looks up the verdict for the bytes that the file at path holds now, not for those it held
    // when the session ran. It hashes through a descriptor of its own and calls the digest
    // function directly, so a digest hook set on a session does not affect the lookup.
    std::optional<PDFCompressionCachedEvidence> cached(const PDFGeneratedCandidate& candidate, Stage stage,
                                                       const std::string& path) const {
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const auto digest = PDFCompressionCandidateDigest::digest(file, 1 << 30);
        ::close(file);
        return PDFCompressionValidationCache::shared().value(keyOf(candidate.candidate), stage, digest);
    }
};

// With no pages to draw, the structural comparison is the sole evidence. Screening must still
// store an accepted verdict, and full validation must reuse the structural result, which is why
// the count stays at one. Lines are written per page, so there are none.
TEST_F(ValidationSession, ADocumentWithoutPagesPassesOnItsStructureAlone) {
    const std::string pdf = document_workflow::testing::zeroPagePDF();
    auto validation = session(pdf, 0);
    const std::string path = writeCandidate("candidate.pdf", pdf);
    const auto candidate = testing::generatedCandidate("zero", 100, path);
    PDFCompressionPublishedOutput retained(FileURL::fromPath(path));

    EXPECT_TRUE(validation->screen(candidate, retained));
    EXPECT_EQ(*structural.calls, 1);
    const auto screened = cached(candidate, Stage::screen, path);
    ASSERT_TRUE(screened);
    EXPECT_TRUE(screened->accepted);
    EXPECT_TRUE(validation->fullValidate(candidate, retained));
    EXPECT_EQ(*structural.calls, 1);
    EXPECT_EQ(validation->diagnostics(), Lines{});
}

TEST_F(ValidationSession, IdenticalBytesShareTheStructuralVerdictAndTheAcceptedPages) {
    const std::string pdf = textPDF(12);
    auto validation = session(pdf, 12);
    int renders = 0;
    // Counts the drawn candidate pages and passes them on to the real renderer, so the scores stay
    // genuine.
    validation->setCandidateRendererForTesting([&](const poppler::page& page, PDFSize size) {
        ++renders;
        return PDFCompressionOriginalPageSource::render(page, size);
    });
    const std::string firstPath = writeCandidate("first.pdf", pdf);
    const std::string secondPath = writeCandidate("second.pdf", pdf);
    // The shared strategy name gives both candidates the same line prefix, but their ids give them
    // different cache keys. What the second one reuses can therefore come only from the equality
    // of the bytes.
    const auto first = testing::generatedCandidate("first", 10, firstPath, "S");
    const auto second = testing::generatedCandidate("second", 10, secondPath, "S");
    PDFCompressionPublishedOutput firstOutput(FileURL::fromPath(firstPath));
    PDFCompressionPublishedOutput secondOutput(FileURL::fromPath(secondPath));

    // Twelve equal letter pages: 0, 11, and 0, 1, 2 by content, 0, 1 by size.
    EXPECT_TRUE(validation->screen(first, firstOutput));
    // The samples overlap: first and last give 0 and 11, content gives 0, 1, 2 and size gives 0,
    // 1. Together that is 0, 1, 2 and 11, so four pages are drawn, each once.
    EXPECT_EQ(renders, 4);
    EXPECT_EQ(*structural.calls, 1);
    // Another candidate with the same bytes: no structural comparison, and
    // only the eight pages screening did not accept.
    EXPECT_TRUE(validation->fullValidate(second, secondOutput));
    EXPECT_EQ(*structural.calls, 1);
    EXPECT_EQ(renders, 12);
    // The full verdict above was stored under the second candidate's key, so this call finds none
    // of its own. It still draws nothing, because all twelve pages of these bytes have been
    // accepted by now.
    EXPECT_TRUE(validation->fullValidate(first, firstOutput));
    EXPECT_EQ(renders, 12);
    EXPECT_EQ(validation->diagnostics().size(), 12U);
    // Four sampled lines fill the entries 0 to 3. The first page left for full validation has
    // index 3, which is printed as page 4, so entry 4 names page 4.
    EXPECT_EQ(validation->diagnostics()[4], "S: full " + acceptedLine(4));
    EXPECT_EQ(loads, 1);
}

TEST_F(ValidationSession, AnOutputOfAnotherFileIsRefusedBeforeAnyWork) {
    const std::string pdf = textPDF(1);
    auto validation = session(pdf, 1);
    const std::string path = writeCandidate("candidate.pdf", pdf);
    // Both files hold the same bytes, so a check of the content could not tell them apart. The
    // refusal has to rest on the identity of the file.
    const std::string other = writeCandidate("other.pdf", pdf);
    int digests = 0;
    validation->setDigestForTesting([&](int descriptor, std::int64_t maximum) {
        ++digests;
        return PDFCompressionCandidateDigest::digest(descriptor, maximum);
    });
    PDFCompressionPublishedOutput retained(FileURL::fromPath(other));
    // Goes through pointers to both member functions, so screening and full validation are held to
    // the same rule.
    for (const auto& step : {&PDFCompressionCandidateValidationSession::screen,
                             &PDFCompressionCandidateValidationSession::fullValidate})
        EXPECT_EQ(processorFailure([&] { ((*validation).*step)(testing::generatedCandidate("c", 1, path), retained); }),
                  PDFCompressionProcessorError::Case::failedToCreateOutput);
    // All three counters at zero prove the order: the identity is checked before a cache key is
    // built, a digest is taken or a structure is compared.
    EXPECT_EQ(keysComputed, 0);
    EXPECT_EQ(digests, 0);
    EXPECT_EQ(*structural.calls, 0);
}

TEST_F(ValidationSession, PageVerdictsAndTheirCacheEntries) {
    const std::string pdf = textPDF(3);
    auto validation = session(pdf, 3);
    int renders = 0;
    validation->setCandidateRendererForTesting([&](const poppler::page& page, PDFSize size) {
        ++renders;
        return PDFCompressionOriginalPageSource::render(page, size);
    });

    // Not a PDF at all: two lines, no cache entry.
    const std::string broken = writeCandidate("broken.pdf", "%PDF-1.7 nothing else");
    const auto unopenable = testing::generatedCandidate("broken", 1, broken, "S");
    PDFCompressionPublishedOutput brokenOutput(FileURL::fromPath(broken));
    EXPECT_FALSE(validation->screen(unopenable, brokenOutput));
    EXPECT_EQ(validation->diagnostics(), (Lines{"S: sampled PDF open failed", "S: sampled quality validation failed"}));
    EXPECT_FALSE(cached(unopenable, Stage::screen, broken));

    // The second page's text changed: the third is never looked at.
    const std::string changed = writeCandidate("changed.pdf", textPDF(3, "Rechnung Seite 9", 1));
    const auto rejected = testing::generatedCandidate("changed", 1, changed, "T");
    PDFCompressionPublishedOutput changedOutput(FileURL::fromPath(changed));
    renders = 0;
    EXPECT_FALSE(validation->screen(rejected, changedOutput));
    // Two lines come from the broken file and three from this one: page one accepted, page two
    // rejected, and the closing summary.
    ASSERT_EQ(validation->diagnostics().size(), 5U);
    EXPECT_EQ(validation->diagnostics()[2], "T: sampled " + acceptedLine(1));
    // Only the start of the line is compared, because the digits after "text=0." depend on how
    // similar the two texts score.
    EXPECT_EQ(validation->diagnostics()[3].rfind("T: sampled page 2 text=0.", 0), 0U) << validation->diagnostics()[3];
    EXPECT_EQ(validation->diagnostics()[4], "T: sampled quality validation failed");
    // Pages one and two are drawn (the scores go into the line); three never.
    EXPECT_EQ(renders, 2);
    // Unlike the failed open above, a rejection based on page content is a verdict and is stored,
    // so the same candidate can be refused again without work.
    const auto refused = cached(rejected, Stage::screen, changed);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->accepted);

    // Screening twice: the second answer comes from the cache, silently.
    const std::string same = writeCandidate("same.pdf", pdf);
    const auto good = testing::generatedCandidate("same", 1, same, "U");
    PDFCompressionPublishedOutput sameOutput(FileURL::fromPath(same));
    EXPECT_TRUE(validation->screen(good, sameOutput));
    // Both values are taken after the first screening. If the repeats below add neither a line nor
    // a comparison, their answers came from the cache, for the accepted candidate as well as for
    // the refused one.
    const auto linesAfterFirst = validation->diagnostics();
    const int comparisons = *structural.calls;
    EXPECT_TRUE(validation->screen(good, sameOutput));
    EXPECT_FALSE(validation->screen(rejected, changedOutput));
    EXPECT_EQ(validation->diagnostics(), linesAfterFirst);
    EXPECT_EQ(*structural.calls, comparisons);
    // This call leaves the full verdict in the cache, which the new session below relies on.
    EXPECT_TRUE(validation->fullValidate(good, sameOutput));

    // A new session finds the full verdict without having screened.
    auto later = session(pdf, 3);
    EXPECT_TRUE(later->fullValidate(good, sameOutput));
    EXPECT_EQ(later->diagnostics(), Lines{});
    EXPECT_EQ(*structural.calls, comparisons);
}

TEST_F(ValidationSession, AnOverrideReplacesTheChecksAndOnlyItsVerdictsAreCached) {
    const std::string pdf = textPDF(2);
    // The override captures this by reference, so assigning to it later changes the answer of the
    // session already built.
    PDFCompressionPageValidationResult::Kind answer = PDFCompressionPageValidationResult::Kind::unavailable;
    std::vector<std::vector<std::int64_t>> asked;
    auto validation = session(pdf, 2, [&](const FileURL&, const FileURL& candidateURL,
                                          const std::vector<std::int64_t>& indices, PDFCompressionMode) {
        // The override receives the candidate as a descriptor path, not under its file name, so it
        // reads the file that is held open even if the name should come to point elsewhere.
        EXPECT_EQ(candidateURL.path().rfind("/dev/fd/", 0), 0U);
        asked.push_back(indices);
        return PDFCompressionPageValidationResult{answer, {"never shown"}};
    });
    const std::string path = writeCandidate("candidate.pdf", pdf);
    const auto candidate = testing::generatedCandidate("c", 1, path, "S");
    PDFCompressionPublishedOutput retained(FileURL::fromPath(path));

    // Unavailable is no verdict: both steps answer false but store nothing. That is why the same
    // calls further down ask the override again and can succeed.
    EXPECT_FALSE(validation->screen(candidate, retained));
    EXPECT_FALSE(validation->fullValidate(candidate, retained));
    EXPECT_FALSE(cached(candidate, Stage::screen, path));
    EXPECT_FALSE(cached(candidate, Stage::full, path));
    answer = PDFCompressionPageValidationResult::Kind::accepted;
    EXPECT_TRUE(validation->screen(candidate, retained));
    EXPECT_TRUE(validation->fullValidate(candidate, retained));
    EXPECT_TRUE(cached(candidate, Stage::full, path));
    // Four questions: two while the answer was unavailable and two after it became accepted. The
    // accepted screening does not spare full validation its own question, and with two pages the
    // sample already covers the whole document.
    EXPECT_EQ(asked, (std::vector<std::vector<std::int64_t>>{{0, 1}, {0, 1}, {0, 1}, {0, 1}}));
    EXPECT_EQ(validation->diagnostics(), Lines{});
    // The override takes the place of the structural comparison as well. Its acceptance leaves
    // both the page ledger and the set of structurally accepted digests empty, so it never counts
    // as proof gained by the real checks.
    EXPECT_EQ(*structural.calls, 0);
    EXPECT_EQ(validation->validatedPageLedger(), PDFCompressionValidatedPageLedger{});
    EXPECT_TRUE(validation->structurallyAcceptedDigests().empty());
}

// The hook appends one byte through the path while the comparison runs, so the file behind the
// retained descriptor grows. This must raise an error and not merely return false, because the
// bytes that were checked are no longer the bytes that would be published.
TEST_F(ValidationSession, ACandidateChangedDuringTheComparisonFailsItsIdentityProof) {
    const std::string pdf = textPDF(1);
    auto validation = session(pdf, 1);
    const std::string path = writeCandidate("candidate.pdf", pdf);
    const auto candidate = testing::generatedCandidate("c", 1, path, "S");
    PDFCompressionPublishedOutput retained(FileURL::fromPath(path));
    *structural.during = [&] { std::ofstream(path, std::ios::binary | std::ios::app) << ' '; };

    EXPECT_EQ(processorFailure([&] { validation->screen(candidate, retained); }),
              PDFCompressionProcessorError::Case::failedToCreateOutput);
    ASSERT_EQ(observations.size(), 1U);
    EXPECT_EQ(observations[0].outcome, Outcome::failed);
    // A failed step reports no size, since the size noted for the candidate no longer describes
    // the file.
    EXPECT_FALSE(observations[0].outputBytes);
    EXPECT_EQ(PDFCompressionValidationCache::shared().value(keyOf(candidate.candidate), Stage::screen,
                                                            PDFCompressionCandidateDigest::digest(retained.descriptor(), 1 << 30)),
              std::nullopt);
    // The structural double itself found nothing to reject. The digest must still not be recorded
    // as accepted, because the identity proof failed afterwards.
    EXPECT_TRUE(validation->structurallyAcceptedDigests().empty());
}

// Another digest at one chosen call of a step stands for bytes that changed
// without the status showing it.
TEST_F(ValidationSession, ADigestThatChangesMidStepRefusesTheCandidate) {
    const std::string pdf = textPDF(2);
    // changingCall counts the digests taken within the tested step. The first is the reference;
    // the second follows the pages when screening, or the structure in full validation; the third
    // follows the pages in full validation. In the third case the structure was accepted earlier
    // and is skipped, yet the second digest is still taken and compared.
    const struct {
        const char* name;
        bool screenFirst;
        bool full;
        int changingCall;
        const char* line;
    } cases[] = {
        {"screen, after the pages", false, false, 2, "S: candidate changed during sampled validation"},
        {"full, after the structure", false, true, 2, "S: candidate changed during full structural validation"},
        {"full, structure skipped", true, true, 2, "S: candidate changed during full structural validation"},
        {"full, after the pages", false, true, 3, "S: candidate changed during full validation"},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A new session, file and id for each case keep ledger entries and cached verdicts of one
        // case out of the next.
        auto validation = session(pdf, 2);
        const std::string path = writeCandidate("candidate-" + std::to_string(index) + ".pdf", pdf);
        const auto candidate = testing::generatedCandidate("c" + std::to_string(index++), 1, path, "S");
        PDFCompressionPublishedOutput retained(FileURL::fromPath(path));
        if (c.screenFirst) {
            ASSERT_TRUE(validation->screen(candidate, retained)) << c.name;
        }
        // Taken after the optional screening, which may already have added pages. The comparison
        // with it further down shows that the refused step added nothing of its own.
        const auto ledger = validation->validatedPageLedger();
        const auto lines = validation->diagnostics().size();
        int call = 0;
        // Installed only now, so that the digests of the preceding screening are not counted and
        // call 1 is the first one of the tested step.
        validation->setDigestForTesting([&](int descriptor, std::int64_t maximum) {
            auto digest = PDFCompressionCandidateDigest::digest(descriptor, maximum);
            // Flipping all bits of the first byte is certain to give a different digest, while the
            // file itself stays untouched and its identity proof still holds.
            if (++call == c.changingCall) digest[0] ^= 0xFF;
            return digest;
        });
        const bool passed =
            c.full ? validation->fullValidate(candidate, retained) : validation->screen(candidate, retained);
        EXPECT_FALSE(passed) << c.name;
        // Without a new line, back() could show one left by the screening, or be called on an
        // empty list.
        ASSERT_GT(validation->diagnostics().size(), lines) << c.name;
        EXPECT_EQ(validation->diagnostics().back(), c.line) << c.name;
        EXPECT_EQ(validation->validatedPageLedger(), ledger) << c.name;
        EXPECT_FALSE(cached(candidate, c.full ? Stage::full : Stage::screen, path)) << c.name;
    }
}

// The second round uses a new session with the same candidate and the same keys. A stored
// rejection would answer it silently; instead both lines appear again. Screening and full
// validation each compare for themselves, so the count is 2 after the first round and 4 after the
// second.
TEST_F(ValidationSession, StructuralRejectionsAreNeverCached) {
    const std::string pdf = textPDF(2);
    const std::string path = writeCandidate("candidate.pdf", pdf);
    const auto candidate = testing::generatedCandidate("c", 1, path, "S");
    PDFCompressionPublishedOutput retained(FileURL::fromPath(path));
    *structural.rejection = PDFCandidateRejection::pageCount;
    for (int round = 1; round <= 2; ++round) {
        auto validation = session(pdf, 2);
        EXPECT_FALSE(validation->screen(candidate, retained));
        EXPECT_FALSE(validation->fullValidate(candidate, retained));
        EXPECT_EQ(validation->diagnostics(),
                  (Lines{"S: structural rejection: pageCount", "S: full structural rejection: pageCount"}));
        EXPECT_EQ(*structural.calls, 2 * round);
    }
    EXPECT_FALSE(cached(candidate, Stage::screen, path));
    EXPECT_FALSE(cached(candidate, Stage::full, path));
}

TEST_F(ValidationSession, TheObserverSeesEveryOutcome) {
    const std::string pdf = textPDF(1);
    auto validation = session(pdf, 1);
    const std::string good = writeCandidate("good.pdf", pdf);
    const std::string bad = writeCandidate("bad.pdf", textPDF(1, "anders", 0));
    // The sizes 111 and 222 have nothing to do with the real file lengths. Finding them in the
    // observations shows that the reported size is the one the candidate carries and is not
    // measured again.
    const auto accepted = testing::generatedCandidate("good", 111, good, "S");
    const auto rejected = testing::generatedCandidate("bad", 222, bad, "S");
    PDFCompressionPublishedOutput goodOutput(FileURL::fromPath(good));
    PDFCompressionPublishedOutput badOutput(FileURL::fromPath(bad));
    EXPECT_TRUE(validation->screen(accepted, goodOutput));
    EXPECT_FALSE(validation->fullValidate(rejected, badOutput));

    // Deleted and replaced while it is compared.
    const std::string replaced = writeCandidate("replaced.pdf", pdf);
    // These are the same bytes as good.pdf, which has already passed. The test needs screening to
    // run the structural comparison for them nonetheless, since the replacement happens inside its
    // hook.
    const auto failing = testing::generatedCandidate("replaced", 333, replaced, "S");
    PDFCompressionPublishedOutput replacedOutput(FileURL::fromPath(replaced));
    *structural.during = [&] {
        // The retained descriptor keeps the removed file alive, so the new file under the old name
        // is a different one although its bytes are equal. The identity proof has to notice this
        // without any help from the digest.
        std::filesystem::remove(replaced);
        support::testing::writeFile(replaced, pdf);
    };
    EXPECT_EQ(processorFailure([&] { validation->screen(failing, replacedOutput); }),
              PDFCompressionProcessorError::Case::failedToCreateOutput);

    std::stop_source stop;
    *structural.during = [&] { stop.request_stop(); };
    {
        // The stop is requested inside the comparison and not before the call, so the step has
        // already begun when it is cancelled. It must leave through a CancellationError and still
        // report an observation.
        support::CancellationScope scope(stop.get_token());
        const std::string cancelledPath = writeCandidate("cancelled.pdf", textPDF(1, "neu", 0));
        const auto cancelled = testing::generatedCandidate("cancelled", 444, cancelledPath, "S");
        PDFCompressionPublishedOutput cancelledOutput(FileURL::fromPath(cancelledPath));
        EXPECT_THROW(validation->screen(cancelled, cancelledOutput), support::CancellationError);
    }

    // One observation per step, in the order of the calls, including the two steps that ended in
    // an exception.
    ASSERT_EQ(observations.size(), 4U);
    // Accepted and rejected steps carry the candidate's size, whereas failed and cancelled ones
    // carry none, because they reached no verdict on those bytes.
    const struct {
        const char* id;
        ObservedStage stage;
        Outcome outcome;
        std::optional<std::int64_t> bytes;
    } expected[] = {
        {"good", ObservedStage::screen, Outcome::accepted, 111},
        {"bad", ObservedStage::fullValidation, Outcome::rejected, 222},
        {"replaced", ObservedStage::screen, Outcome::failed, std::nullopt},
        {"cancelled", ObservedStage::screen, Outcome::cancelled, std::nullopt},
    };
    for (std::size_t index = 0; index < 4; ++index) {
        const auto& seen = observations[index];
        EXPECT_EQ(seen.candidateID, expected[index].id);
        EXPECT_EQ(seen.strategyName, "S");
        EXPECT_EQ(seen.strategySignature, std::string("gs:") + expected[index].id);
        EXPECT_EQ(seen.stage, expected[index].stage) << index;
        EXPECT_EQ(seen.outcome, expected[index].outcome) << index;
        EXPECT_EQ(seen.outputBytes, expected[index].bytes) << index;
        // The duration depends on the machine, so only wide limits are checked. They still catch a
        // negative value or one in a much smaller unit.
        EXPECT_GE(seen.seconds, 0) << index;
        EXPECT_LT(seen.seconds, 600) << index;
    }
}

TEST_F(ValidationSession, TheOriginalIsOpenedOnceAndSharedWithTheStructuralComparison) {
    const std::string pdf = textPDF(2);
    auto validation = session(pdf, 2);
    int renders = 0;
    validation->setCandidateRendererForTesting([&](const poppler::page& page, PDFSize size) {
        ++renders;
        return PDFCompressionOriginalPageSource::render(page, size);
    });
    for (const char* name : {"a", "b"}) {
        // The flag differs between the two names, so that a second candidate goes through the same
        // session after the first. Both are rewritten copies of the original and should look the
        // same when drawn.
        const std::string path = writeCandidate(std::string(name) + ".pdf", testing::rewrittenByQpdf(pdf, name[0] == 'b'));
        const auto candidate = testing::generatedCandidate(name, 1, path, "S");
        PDFCompressionPublishedOutput retained(FileURL::fromPath(path));
        EXPECT_TRUE(validation->screen(candidate, retained)) << name;
        EXPECT_TRUE(validation->fullValidate(candidate, retained)) << name;
    }
    // Two candidates with two steps each, yet the original is opened a single time. The equal
    // addresses below show that the structural comparison received that very document and not a
    // second copy.
    EXPECT_EQ(loads, 1);
    EXPECT_NE(loadedOriginal, nullptr);
    EXPECT_EQ(*structural.original, loadedOriginal);
    // Two pages for each of two candidates. Screening draws both pages of a two-page document, so
    // full validation has none left to draw.
    EXPECT_EQ(renders, 4);
}

// Every line the session writes, whole, in one place.
TEST_F(ValidationSession, DiagnosticLinesAreExactlyThese) {
    const std::string pdf = textPDF(1);
    // Runs a session of its own to learn how the scores of this rejected page are printed, then
    // cuts off the prefix "P: sampled ". The cases below put their own prefix before the
    // remainder, so no similarity value has to be written into the test by hand.
    const std::string rejectedLine = [&] {
        auto probe = session(pdf, 1);
        const std::string path = writeCandidate("probe.pdf", textPDF(1, "Gutschrift", 0));
        PDFCompressionPublishedOutput retained(FileURL::fromPath(path));
        probe->screen(testing::generatedCandidate("probe", 1, path, "P"), retained);
        return probe->diagnostics().at(0).substr(std::string("P: sampled ").size());
    }();
    // Guards the probe: if the changed text were accepted, the cases built on this line would
    // expect the wrong thing.
    ASSERT_EQ(rejectedLine.rfind("page 1 text=0.", 0), 0U) << rejectedLine;

    // One run of one step: the candidate's bytes, the verdict of the structural double, the digest
    // call that returns a changed value, and every line expected from it. Since calls are counted
    // from 1, a changingCall of 0 never matches.
    struct Case {
        const char* name;
        std::string candidate;
        std::optional<PDFCandidateRejection> rejection;
        int changingCall;  // 0: none
        bool full;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"screen accepted", pdf, std::nullopt, 0, false, {"S: sampled " + acceptedLine(1)}},
        {"structural", pdf, PDFCandidateRejection::invalidPDF, 0, false, {"S: structural rejection: invalidPDF"}},
        {"sampled open failed", "no pdf", std::nullopt, 0, false,
         {"S: sampled PDF open failed", "S: sampled quality validation failed"}},
        {"sampled rejected", textPDF(1, "Gutschrift", 0), std::nullopt, 0, false,
         {"S: sampled " + rejectedLine, "S: sampled quality validation failed"}},
        {"sampled changed", pdf, std::nullopt, 2, false,
         {"S: sampled " + acceptedLine(1), "S: candidate changed during sampled validation"}},
        {"full accepted", pdf, std::nullopt, 0, true, {"S: full " + acceptedLine(1)}},
        {"full structural", pdf, PDFCandidateRejection::pageCount, 0, true,
         {"S: full structural rejection: pageCount"}},
        {"full structural changed", pdf, std::nullopt, 2, true,
         {"S: candidate changed during full structural validation"}},
        {"full open failed", "no pdf", std::nullopt, 0, true,
         {"S: full PDF open failed", "S: full quality validation failed"}},
        {"full rejected", textPDF(1, "Gutschrift", 0), std::nullopt, 0, true,
         {"S: full " + rejectedLine, "S: full quality validation failed"}},
        {"full changed", pdf, std::nullopt, 3, true,
         {"S: full " + acceptedLine(1), "S: candidate changed during full validation"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A new session starts without lines, accepted pages or accepted digests, so the expected
        // lists hold for each case alone. The structural double is shared, however, which is why
        // its rejection is set anew in every round, also back to none.
        auto validation = session(pdf, 1);
        *structural.rejection = c.rejection;
        const std::string path = writeCandidate("case-" + std::to_string(index) + ".pdf", c.candidate);
        // The increment stands here, after the path was built, so that file name and id carry the
        // same number. The separate id also keeps the many cases with identical bytes from finding
        // each other's cached verdicts.
        const auto candidate = testing::generatedCandidate("case" + std::to_string(index++), 1, path, "S");
        PDFCompressionPublishedOutput retained(FileURL::fromPath(path));
        int call = 0;
        validation->setDigestForTesting([&](int descriptor, std::int64_t maximum) {
            auto digest = PDFCompressionCandidateDigest::digest(descriptor, maximum);
            if (++call == c.changingCall) digest[0] ^= 0xFF;
            return digest;
        });
        // The results are ignored on purpose; the lines already tell acceptance and refusal apart.
        if (c.full)
            validation->fullValidate(candidate, retained);
        else
            validation->screen(candidate, retained);
        EXPECT_EQ(validation->diagnostics(), c.expected) << c.name;
    }
}

// The document-level comparison that stands in for the structural
// inventory: hooks first, then the rejection rules.
TEST(StructuralValidator, DocumentLevelComparison) {
    // The broken file starts like a PDF but has no structure behind its header. missing.pdf, used
    // in a case below, is never written, so a file that cannot be parsed and a file that does not
    // exist are both covered.
    support::testing::TemporaryFolder folder;
    support::testing::writeFile(folder / "two.pdf", textPDF(2));
    support::testing::writeFile(folder / "three.pdf", textPDF(3));
    support::testing::writeFile(folder / "broken.pdf", "%PDF-1.7 nothing");
    // The original is held in memory and reaches the validator through the provider. The name
    // "/o.pdf" used below serves to check what is passed to the traversal hook.
    const auto original = pdfmodel::Document::openBytes(textPDF(2));
    const struct {
        const char* name;
        bool withOriginal;
        const char* candidate;
        std::optional<PDFCandidateRejection> expected;
        // The pages expected to be reported, counted from zero. The list is empty for every
        // rejection, the wrong page count included, so the count is compared before the first page
        // is visited.
        std::vector<std::int64_t> pages;
    } cases[] = {
        {"same pages", true, "two.pdf", std::nullopt, {0, 1}},
        {"no original", false, "two.pdf", PDFCandidateRejection::invalidPDF, {}},
        {"unreadable candidate", true, "broken.pdf", PDFCandidateRejection::invalidPDF, {}},
        {"missing candidate", true, "missing.pdf", PDFCandidateRejection::invalidPDF, {}},
        {"a page more", true, "three.pdf", PDFCandidateRejection::pageCount, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> starts;
        std::vector<std::int64_t> pages;
        PDFCompressionStructuralValidator validator;
        validator.onTraversal = [&](const std::string& originalURL, const std::string& candidateURL) {
            starts.push_back(originalURL + " " + candidateURL);
        };
        validator.onPageTraversal = [&](std::int64_t page) { pages.push_back(page); };
        const std::string candidate = folder / c.candidate;
        // The provider returns null when withOriginal is false. An original that is not available
        // must lead to invalidPDF, just like a candidate that cannot be read.
        EXPECT_EQ(validator.rejectionCheckingCancellation(
                      "/o.pdf", candidate, [&] { return c.withOriginal ? original.get() : nullptr; }),
                  c.expected)
            << c.name;
        // The start is reported exactly once in every case, even when the original is absent or
        // the candidate does not exist, so the hook runs before either document is judged.
        EXPECT_EQ(starts, std::vector<std::string>{"/o.pdf " + candidate}) << c.name;
        EXPECT_EQ(pages, c.pages) << c.name;
    }

    std::stop_source stop;
    // The stop is requested before the call, yet the start hook is still expected to run once. The
    // first look at the cancellation thus comes after that hook, and the call ends in an exception
    // instead of a rejection.
    stop.request_stop();
    support::CancellationScope scope(stop.get_token());
    int starts = 0;
    PDFCompressionStructuralValidator validator;
    validator.onTraversal = [&](const std::string&, const std::string&) { ++starts; };
    EXPECT_THROW(validator.rejectionCheckingCancellation("/o.pdf", folder / "two.pdf", [&] { return original.get(); }),
                 support::CancellationError);
    EXPECT_EQ(starts, 1);
}

// The engine's way: the original through the descriptor of its snapshot,
// the document-level structural comparison, real tools for the candidates.
TEST(ValidationSessionEndToEnd, ARewrittenCopyPassesAndADownsampledScanDoesNot) {
    support::testing::TemporaryFolder folder;
    // Runs both steps for one pair of files with a session of its own, returns whether both
    // passed, and hands the lines out through diagnostics.
    const auto run = [&](const std::string& original, const std::string& candidate, PDFCompressionMode mode,
                         PDFPageClassification pageClass, const std::string& id, Lines& diagnostics) {
        support::testing::writeFile(folder / (id + "-original.pdf"), original);
        support::testing::writeFile(folder / (id + ".pdf"), candidate);
        // The session knows the original only by the path of this descriptor, so the descriptor
        // has to stay open until the last step is done. It is closed after the lines have been
        // copied.
        const int snapshot = ::open((folder / (id + "-original.pdf")).c_str(), O_RDONLY | O_CLOEXEC);
        const auto document = pdfmodel::Document::openBytes(original);
        // The number of shapes comes from the parsed original, so the analysis agrees with the
        // document, and all pages get the one class under test.
        std::vector<testing::PageShape> shapes(document->pageCount(), testing::PageShape{pageClass});
        // The two empty arguments stand for the default structural validator and for no override,
        // so the real checks run. No observer or loader is passed either.
        PDFCompressionCandidateValidationSession validation(
            FileURL::fromPath("/dev/fd/" + std::to_string(snapshot)), mode, testing::analysisOfShapes(shapes), {}, {},
            [&](const PDFCompressionCandidate& c) {
                PDFCompressionCacheKey key;
                // The id is part of the source identity, so the two runs below cannot find each
                // other's verdicts in the shared cache.
                key.sourceIdentity = folder.path() + "/" + id;
                key.strategySignature = c.strategySignature;
                return key;
            });
        const auto generated = testing::generatedCandidate(id, static_cast<std::int64_t>(candidate.size()),
                                                           folder / (id + ".pdf"), "S");
        PDFCompressionPublishedOutput retained(FileURL::fromPath(folder / (id + ".pdf")));
        // Full validation runs only when screening has passed. After a refusal the lines therefore
        // come from screening alone.
        const bool passed = validation.screen(generated, retained) && validation.fullValidate(generated, retained);
        diagnostics = validation.diagnostics();
        ::close(snapshot);
        return passed;
    };

    Lines lines;
    const std::string digital = textPDF(3);
    EXPECT_TRUE(run(digital, testing::rewrittenByQpdf(digital, true), PDFCompressionMode::automatic,
                    PDFPageClassification::digital, "rewritten", lines));
    // The run passed both steps but shows only sampled lines: screening covers all three pages,
    // and full validation does not repeat pages that are already accepted.
    EXPECT_EQ(lines, (Lines{"S: sampled " + acceptedLine(1), "S: sampled " + acceptedLine(2),
                            "S: sampled " + acceptedLine(3)}));

    const std::string scan = PDFWriter().scannedPage({"Rechnung", "Nr. 4711", "Betrag 99,00 EUR"}, 150).data();
    support::testing::writeFile(folder / "scan.pdf", scan);
    // Ghostscript averages gray images down to 36 pixels per inch. With a threshold of 1.0, any
    // gray image above that resolution is reduced. Both paths are quoted for the shell, and its
    // output is discarded, so the exit status is all the test has to go by.
    const std::string gs = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dDownsampleGrayImages=true "
                           "-dGrayImageDownsampleType=/Average -dGrayImageResolution=36 "
                           "-dGrayImageDownsampleThreshold=1.0 -sOutputFile=" +
                           support::testing::shellQuoted(folder / "scan-36.pdf") + " " +
                           support::testing::shellQuoted(folder / "scan.pdf") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(gs.c_str()), 0);
    EXPECT_FALSE(run(scan, support::testing::readFile(folder / "scan-36.pdf"), PDFCompressionMode::maximumQuality,
                     PDFPageClassification::scan, "downsampled", lines));
    // Ghostscript writes its own document information, so the structural
    // comparison refuses the rewrite before any page is rendered.
    EXPECT_EQ(lines, (Lines{"S: structural rejection: catalogSemantics"}));
}

}  // namespace
}  // namespace media_compression
