// The prepared source: its identity text from the recorded stages, and the
// proof before each use that the held stage output still has the bytes it
// had when it was adopted.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_prepared_source.hpp"
#include "staged_generation_fixture.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using Source = PDFCompressionPreparedSource;
using testing::processorFailure;

constexpr const char* kInfo = "mupdf-info-normalization-v1";
constexpr const char* kBilevel = "mupdf-bilevel-normalization-v1";

// One repeated byte gives a digest that is easy to spot in the identity text: 0xaa in all 32 bytes
// reads as 64 letters a.
PDFCompressionDigestBytes filled(std::uint8_t byte) {
    PDFCompressionDigestBytes digest{};
    digest.fill(byte);
    return digest;
}

TEST(PDFCompressionPreparedSource, IdentityJoinsEveryStageWithItsOutcome) {
    const std::string applied = std::string(kInfo) + "=" + std::string(64, 'a') ;
    // The ends are set to 0x0f and 0xf0, so a dropped leading zero or swapped digits would change
    // the text: "0f", then 30 zero bytes as 60 digits, then "f0".
    PDFCompressionDigestBytes mixed = filled(0);
    mixed[0] = 0x0f;
    mixed[31] = 0xf0;
    struct Row {
        const char* name;
        std::vector<Source::Stage> stages;
        std::string identity;
    };
    const Row rows[] = {
        {"no stages", {}, ""},
        {"Info fell back", {{kInfo, Source::Outcome::fallback()}}, std::string(kInfo) + "=fallback"},
        {"applied, then fell back",
         {{kInfo, Source::Outcome::applied(filled(0xaa))}, {kBilevel, Source::Outcome::fallback()}},
         applied + "|" + kBilevel + "=fallback"},
        {"two digits per byte, lowercase",
         {{kBilevel, Source::Outcome::applied(mixed)}},
         std::string(kBilevel) + "=0f" + std::string(60, '0') + "f0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // No output and no digest are given, so the identity has to come from the recorded stages
        // alone.
        const Source source{support::FileURL::fromPath("/nowhere/source.pdf"), row.stages, nullptr, std::nullopt};
        EXPECT_EQ(source.identity(), row.identity);
    }
    // Two applied outcomes with different digests must not compare equal, although both are of the
    // applied kind.
    EXPECT_NE((Source::Outcome::applied(filled(1))), (Source::Outcome::applied(filled(2))));
    EXPECT_EQ(Source::Outcome::fallback(), Source::Outcome::fallback());
}

TEST(PDFCompressionPreparedSource, ProvesTheRetainedOutputBeforeEachUse) {
    // Nothing retained: no file is read, not even a missing one.
    const Source snapshot{support::FileURL::fromPath("/nowhere/source.pdf"), {}, nullptr, std::nullopt};
    EXPECT_NO_THROW(snapshot.verifyForUse());
    EXPECT_NO_THROW(snapshot.withFallback(kInfo).verifyForUse());
    EXPECT_EQ(snapshot.withFallback(kInfo).url, snapshot.url);

    testing::staged::StagedBench bench;
    const std::string bytes = support::testing::readFile(bench.source);
    const auto output = bench.retained("mupdf-info-normalization-v1", bytes);
    // Hashed through the held descriptor before anything rewrites the file; later proofs are
    // measured against this value.
    const auto digest = PDFCompressionCandidateDigest::digest(output->descriptor(), Source::maximumDigestBytes);
    // The source receives a raw pointer, so output has to outlive both prepared and fellBack.
    const Source prepared{output->url(), {{kInfo, Source::Outcome::applied(digest)}}, output.get(), digest};
    EXPECT_NO_THROW(prepared.verifyForUse());
    // The copy with one more stage carries the same retained output, so it has to pass, and later
    // fail, the same proof as its origin.
    const Source fellBack = prepared.withFallback(kBilevel);
    EXPECT_EQ(fellBack.retainedOutput, output.get());
    EXPECT_NO_THROW(fellBack.verifyForUse());

    // Overwritten in place: same file, other bytes.
    const int descriptor = ::open(output->url().path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    std::string changed = bytes;
    // One byte differs and the length stays the same, so comparing sizes would not notice; the
    // digest does. back() needs the bench's source to be non-empty.
    changed.back() = changed.back() == '\n' ? ' ' : '\n';
    ASSERT_EQ(::write(descriptor, changed.data(), changed.size()), static_cast<ssize_t>(changed.size()));
    ::close(descriptor);
    EXPECT_EQ(processorFailure([&] { prepared.verifyForUse(); }), Case::failedToCreateOutput);
    EXPECT_EQ(processorFailure([&] { fellBack.verifyForUse(); }), Case::failedToCreateOutput);
}

}  // namespace
}  // namespace media_compression
