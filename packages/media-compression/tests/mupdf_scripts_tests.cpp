// The engine's MuPDF scripts, found through the module's own bundle and run
// by the system's real `mutool run` (1.21 here). Its JavaScript engine
// parses a whole script before running it, so every run also proves the
// script parses. 1.21 lacks font subsetting and JPEG encoding: the scripts
// that need them must fail, never write a file that pretends to be done.
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "media_compression/pdf_compression_candidate_planner.hpp"
#include "media_compression/pdf_compression_resource_locator.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

namespace Locator = PDFCompressionResourceLocator;
using testing::PDFFixtureBuilder;

// Builds small PDFs in a temporary folder, runs one script over them in a child process and reads
// the result back with qpdf, a different library from the one that wrote it. A run goes from
// moduleScript(), which finds the script, through runScript(), which returns exit status and
// output, to OpenedPDF, which opens the written file. The tests read status 0 as success, 2 as
// refused arguments and 3 as a missing JPEG encoder. Where a run must fail, they also look for the
// output file, since a failed run may leave none behind.
constexpr const char* kMutool = "/usr/bin/mutool";

// Throws instead of returning an empty path, so a script missing from the bundle fails the running
// test with the script's name and not with an unclear mutool error.
std::string moduleScript(const char* name) {
    const auto script = Locator::scriptInBundle(name, Locator::moduleBundle());
    if (!script) throw std::runtime_error(std::string("no script ") + name);
    return script->path();
}

// The status stays -1 unless the child exited by itself. Real exit statuses lie within 0...255, so
// -1 cannot be mistaken for one.
struct ScriptRun {
    int exitStatus = -1;
    std::string output;
};

// Puts the arguments after the script's path, where mutool hands them to the script: {in, out} for
// normalize-info becomes mutool, run, the script's path, in, out. An empty list gives the bare run
// that the usage test needs.
ScriptRun runScript(const char* name, std::vector<std::string> arguments) {
    std::vector<std::string> argv{kMutool, "run", moduleScript(name)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto outcome = support::testing::runChild(argv);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first; a child
    // ended by a signal is reported as -1.
    return {WIFEXITED(outcome.status) ? WEXITSTATUS(outcome.status) : -1, outcome.output};
}

// Holds the QPDF object beside the helpers that read from it. Object handles refer back to their
// QPDF and are resolved on demand, so an OpenedPDF must outlive the handles taken from it.
// processFile throws on a file that qpdf cannot open, which ends the test.
struct OpenedPDF {
    QPDF pdf;
    explicit OpenedPDF(const std::string& path) { pdf.processFile(path.c_str()); }
    QPDFObjectHandle object(int number) { return pdf.getObjectByID(number, 0); }
    std::string decoded(QPDFObjectHandle stream) {
        // qpdf_dl_all asks for all filters to be undone, lossy ones too. qpdf throws when it has
        // no decoder for a filter, so CCITT data has to be read another way, as the bilevel test
        // does.
        const auto data = stream.getStreamData(qpdf_dl_all);
        // Takes the length from the buffer, because image samples may hold zero bytes that would
        // cut a C string short.
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
};

// The stream object of the first page's XObject named `name`.
QPDFObjectHandle pageXObject(QPDF& pdf, const std::string& name) {
    // Reads the page's own dictionary, so resources inherited from a parent node would not be
    // found; the fixtures put /Resources on the page itself. at(0) throws when the document has no
    // pages.
    QPDFObjectHandle page = pdf.getAllPages().at(0);
    return page.getKey("/Resources").getKey("/XObject").getKey(name);
}

// Encodes data for /ASCIIHexDecode: two digits per byte, then the ">" that marks the end of the
// data. The bytes F0 0F become "F00F>", and empty data becomes ">".
std::string hex(const std::string& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (const char character : data) {
        // Without the cast, a byte such as 0xF0 would be -16 where char is signed, and c >> 4
        // would give the index -1 instead of 15.
        const auto c = static_cast<unsigned char>(character);
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
    }
    return text + ">";
}

// A bare run needs no PDF, so it checks the lookup, the parsing and the argument check of each
// script by itself.
TEST(MuPDFScripts, AllFiveAreFoundAndAnswerABareRunWithTheirUsage) {
    for (const char* name :
         {"normalize-info", "normalize-bilevel-images", "recompress-streams", "recompress-icc-gray-jpeg",
          "downsample-soft-masks"}) {
        SCOPED_TRACE(name);
        const auto run = runScript(name, {});
        EXPECT_EQ(run.exitStatus, 2);
        // rfind with position 0 can match only at the start, so the usage text must come first in
        // the output, with no warning or error before it.
        EXPECT_EQ(run.output.rfind(std::string("usage: mutool run ") + name + ".js", 0), 0u) << run.output;
        // Unknown options are refused the same way, never ignored.
        EXPECT_EQ(runScript(name, {"--bogus", "a.pdf", "b.pdf", "c.pdf"}).exitStatus, 2);
    }
    EXPECT_TRUE(Locator::normalizeInfoScriptURL());
    EXPECT_TRUE(Locator::normalizeBilevelImagesScriptURL());
    EXPECT_TRUE(Locator::recompressStreamsScriptURL());
    EXPECT_TRUE(Locator::recompressICCGrayJPEGScriptURL());
    EXPECT_TRUE(Locator::downsampleSoftMasksScriptURL(std::nullopt));
    // The planner's own lookups find them, so its stream, ICC gray and
    // normalisation strategies are planned.
    const auto bundled = PDFCompressionPlannerScripts::bundled();
    for (const auto& [lookup, name] : {std::pair{bundled.recompressStreams, "recompress-streams"},
                                       std::pair{bundled.recompressICCGrayJPEG, "recompress-icc-gray-jpeg"},
                                       std::pair{bundled.normalizeInfo, "normalize-info"},
                                       std::pair{bundled.normalizeBilevelImages, "normalize-bilevel-images"}}) {
        // Each planner entry is a function that searches when called and may find nothing, hence
        // the assertion before the result is dereferenced.
        const auto found = lookup();
        ASSERT_TRUE(found) << name;
        // Comparing paths shows that each lookup leads to its own script; two swapped lookups
        // would still find a file.
        EXPECT_EQ(found->path(), moduleScript(name));
    }
}

TEST(MuPDFScripts, NormalizeInfoDropsOnlyNullEntries) {
    support::testing::TemporaryFolder folder;
    PDFFixtureBuilder builder;
    builder.addContentPage("BT ET");
    // Mixes a filled entry, an empty string and two nulls. The empty /Subject has to survive, as
    // an empty string is a value and null is not.
    builder.setInfo("<< /Title (Rechnung) /Author null /Keywords null /Subject () >>");
    const std::string in = folder / "in.pdf", out = folder / "out.pdf";
    support::testing::writeFile(in, builder.bytes());

    const auto run = runScript("normalize-info", {in, out});
    // Stops here when the run failed, so the failure shows the script's output and not an
    // exception about a file that was never written.
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    OpenedPDF result(out);
    auto info = result.pdf.getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Rechnung");
    EXPECT_TRUE(info.hasKey("/Subject"));
    EXPECT_FALSE(info.hasKey("/Author"));
    EXPECT_FALSE(info.hasKey("/Keywords"));
}

TEST(MuPDFScripts, RecompressStreamsKeepsContentAndImagesAndRefusesSubsettingItCannotDo) {
    support::testing::TemporaryFolder folder;
    PDFFixtureBuilder builder;
    const std::string content = "q 10 0 0 10 0 0 cm /Im1 Do Q BT /F1 12 Tf (Hallo) Tj ET";
    // 4 x 4 samples of 8 bits make 16 bytes, which matches the image dictionary below.
    const std::string samples(16, '\x7f');
    const int image = builder.addStreamWithLength(
        "/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray "
        "/Filter /ASCIIHexDecode",
        hex(samples));
    // The contents start out as hex text without any Flate layer, so finding /FlateDecode in the
    // output shows that the script compressed them and did not just copy the stream.
    const int contents = builder.addStreamWithLength("/Filter /ASCIIHexDecode", hex(content));
    builder.addPage("/MediaBox [0 0 612 792] /Contents " + PDFFixtureBuilder::reference(contents) +
                    " /Resources << /XObject << /Im1 " + PDFFixtureBuilder::reference(image) + " >> >>");
    // The refused run gets a path of its own. `out` exists after the first run, so testing that
    // file for absence would say nothing about the second.
    const std::string in = folder / "in.pdf", out = folder / "out.pdf", subset = folder / "subset.pdf";
    support::testing::writeFile(in, builder.bytes());

    const auto run = runScript("recompress-streams", {in, out});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    OpenedPDF result(out);
    auto page = result.pdf.getAllPages().at(0);
    auto pageContents = page.getKey("/Contents");
    // Compares the decoded bytes, so the operators must come back unchanged down to the spaces,
    // whatever filter carries them.
    EXPECT_EQ(result.decoded(pageContents), content);
    EXPECT_TRUE(pageContents.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
    // MuPDF's writer drops ASCII layers everywhere; the samples stay.
    auto kept = pageXObject(result.pdf, "/Im1");
    EXPECT_EQ(result.decoded(kept), samples);

    // 1.21 has no font subsetting: the run fails and writes nothing.
    const auto refused = runScript("recompress-streams", {"--subset-fonts", in, subset});
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_NE(refused.output.find("cannot subset fonts"), std::string::npos) << refused.output;
    EXPECT_FALSE(std::filesystem::exists(subset));
}

TEST(MuPDFScripts, NormalizeBilevelImagesStoresOneBitSamplesWithFlate) {
    support::testing::TemporaryFolder folder;
    PDFFixtureBuilder builder;
    // Eight one-bit samples fill one byte, so each of the four rows is one byte. None of them is
    // zero, which lets the string be built from a plain literal without losing its tail.
    const std::string bits = "\xF0\x0F\xAA\x55";  // 8 x 4, one bit per sample
    const int bilevel = builder.addStreamWithLength(
        "/Type /XObject /Subtype /Image /Width 8 /Height 4 /BitsPerComponent 1 /ColorSpace /DeviceGray "
        "/Filter /ASCIIHexDecode",
        hex(bits));
    // The counterpart with 8 bits per sample: 2 x 2 samples in 4 bytes, which must read back the
    // same after the run.
    const int gray = builder.addStreamWithLength(
        "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray "
        "/Filter /ASCIIHexDecode",
        hex("\x01\x02\x03\x04"));
    builder.addContentPage("q 8 0 0 4 0 0 cm /B Do Q q 2 0 0 2 0 10 cm /G Do Q",
                           "<< /XObject << /B " + PDFFixtureBuilder::reference(bilevel) + " /G " +
                               PDFFixtureBuilder::reference(gray) + " >> >>");
    const std::string in = folder / "in.pdf", out = folder / "out.pdf";
    support::testing::writeFile(in, builder.bytes());

    const auto run = runScript("normalize-bilevel-images", {in, out});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    OpenedPDF result(out);
    // MuPDF stores one-bit samples its own lossless way (CCITT G4 in
    // 1.21), which qpdf cannot decode: MuPDF shows the decoded samples.
    auto b = pageXObject(result.pdf, "/B");
    EXPECT_FALSE(b.getDict().getKey("/Filter").isNameAndEquals("/ASCIIHexDecode"));
    // Takes the object number from the output file, as the writer may number objects differently
    // from the fixture. With -b, mutool prints the bare stream data, so the output can be compared
    // with the samples directly.
    const auto shown = support::testing::runChild(
        {kMutool, "show", "-b", out, std::to_string(b.getObjectID())});
    EXPECT_EQ(shown.output, bits);
    auto g = pageXObject(result.pdf, "/G");
    EXPECT_EQ(result.decoded(g), std::string("\x01\x02\x03\x04"));
}

TEST(MuPDFScripts, DownsampleSoftMasksShrinksOversizedMasksToTheirImage) {
    support::testing::TemporaryFolder folder;
    PDFFixtureBuilder builder;
    std::string mask;
    // 64 bytes fill the 8 x 8 mask. A row has an even number of samples, so each row starts with
    // 0xff and the mask consists of vertical stripes.
    for (int i = 0; i < 64; ++i) mask.push_back(static_cast<char>(i % 2 == 0 ? 0xff : 0x00));
    const int oversized = builder.addStreamWithLength(
        "/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray", mask);
    // The same samples with /Matte, which says that the image's colours were already blended with
    // this mask. Replacing the samples would break that relation, so this mask has to keep its
    // size.
    const int matte = builder.addStreamWithLength(
        "/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray "
        "/Matte [0]",
        mask);
    const std::string base =
        "/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray /SMask ";
    // Both images are 4 x 4 (16 bytes) and each has its own 8 x 8 mask, so one can shrink while
    // the other stays.
    const int first = builder.addStreamWithLength(base + PDFFixtureBuilder::reference(oversized), std::string(16, 'x'));
    const int second = builder.addStreamWithLength(base + PDFFixtureBuilder::reference(matte), std::string(16, 'y'));
    builder.addContentPage("q 4 0 0 4 0 0 cm /A Do Q q 4 0 0 4 10 0 cm /M Do Q",
                           "<< /XObject << /A " + PDFFixtureBuilder::reference(first) + " /M " +
                               PDFFixtureBuilder::reference(second) + " >> >>");
    const std::string in = folder / "in.pdf", out = folder / "out.pdf", other = folder / "other.pdf",
                      mismatch = folder / "mismatch.pdf";
    support::testing::writeFile(in, builder.bytes());

    // The arguments are the image stage, the source and the output. Passing the same file twice
    // makes the page comparison succeed.
    const auto run = runScript("downsample-soft-masks", {in, in, out});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    OpenedPDF result(out);
    auto shrunk = pageXObject(result.pdf, "/A").getDict().getKey("/SMask");
    EXPECT_EQ(shrunk.getDict().getKey("/Width").getIntValue(), 4);
    EXPECT_EQ(shrunk.getDict().getKey("/Height").getIntValue(), 4);
    // 4 x 4 samples of 8 bits are 16 bytes: the data must have shrunk together with /Width and
    // /Height.
    EXPECT_EQ(result.decoded(shrunk).size(), 16u);
    auto keptMask = pageXObject(result.pdf, "/M").getDict().getKey("/SMask");
    EXPECT_EQ(keptMask.getDict().getKey("/Width").getIntValue(), 8);

    // An image stage with other pages than the source is not this source's.
    PDFFixtureBuilder twoPages;
    // Two pages against the single page of `in` give the mismatch.
    twoPages.addContentPage("BT ET");
    twoPages.addContentPage("BT ET");
    support::testing::writeFile(other, twoPages.bytes());
    EXPECT_NE(runScript("downsample-soft-masks", {other, in, mismatch}).exitStatus, 0);
    EXPECT_FALSE(std::filesystem::exists(mismatch));
}

TEST(MuPDFScripts, ICCGrayJPEGChecksItsOptionsAndNeedsAJPEGEncoder) {
    support::testing::TemporaryFolder folder;
    PDFFixtureBuilder builder;
    // The page has no image, so the results below depend on the options and on the encoder, not on
    // any picture.
    builder.addContentPage("BT ET");
    const std::string in = folder / "in.pdf", out = folder / "out.pdf";
    support::testing::writeFile(in, builder.bytes());

    // The threshold must not lie below the target, the quality within 1...100.
    for (const auto& options : std::vector<std::vector<std::string>>{{"--subsample-dpi", "300,360", "--jpeg-quality", "70"},
                                                                     {"--subsample-dpi", "360", "--jpeg-quality", "70"},
                                                                     {"--subsample-dpi", "360,300", "--jpeg-quality", "0"},
                                                                     {"--subsample-dpi", "360,300", "--jpeg-quality", "101"},
                                                                     {"--subsample-dpi", "360,300"}}) {
        // The options are const in the loop, so they are copied before the two paths are added
        // behind them.
        auto arguments = options;
        arguments.push_back(in);
        arguments.push_back(out);
        EXPECT_EQ(runScript("recompress-icc-gray-jpeg", arguments).exitStatus, 2) << options.at(1);
    }
    // 1.21 cannot encode JPEG: a valid request fails rather than copying.
    const auto run =
        runScript("recompress-icc-gray-jpeg", {"--subsample-dpi", "360,300", "--jpeg-quality", "70", in, out});
    // Status 3 and not 2 shows that the options were accepted and that the encoder was the reason.
    // The run fails although the page has no image to encode.
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_NE(run.output.find("cannot encode JPEG"), std::string::npos) << run.output;
    // The five refused runs above were given the same path, so this also shows that none of them
    // left a file.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace media_compression
