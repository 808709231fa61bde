// The MuPDF script lookup over bundles laid out in temporary folders: the
// nested bundle wins once it exists, even without the script, while the
// soft-mask script falls back to the module's own bundle.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_resource_locator.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

namespace Locator = PDFCompressionResourceLocator;
using support::FileURL;

// A folder holding "media-compression_MediaCompression.bundle/Resources/"
// with the named scripts.
struct BundleFolder {
    support::testing::TemporaryFolder folder;
    std::string bundle = folder / "media-compression_MediaCompression.bundle";
    explicit BundleFolder(std::initializer_list<const char*> scripts) {
        std::filesystem::create_directories(bundle + "/Resources");
        for (const char* name : scripts) support::testing::writeFile(script(name), "// script\n");
    }
    std::string script(const std::string& name) const { return bundle + "/Resources/" + name + ".js"; }
    std::optional<FileURL> resources() const { return FileURL::fromPath(folder.path(), true); }
    FileURL bundleURL() const { return FileURL::fromPath(bundle, true); }
};

TEST(PDFCompressionResourceLocator, SearchesTheOneBundleItChose) {
    const BundleFolder main({"recompress-streams", "normalize-info"});
    const BundleFolder mainWithout({"normalize-info"});
    const BundleFolder module({"recompress-streams", "downsample-soft-masks"});
    support::testing::TemporaryFolder empty;

    const auto found = Locator::scriptURL("recompress-streams", main.resources(), module.bundleURL());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path(), main.script("recompress-streams"));
    // The nested bundle exists but lacks the script: the module's bundle,
    // which has it, is not asked.
    EXPECT_FALSE(Locator::scriptURL("recompress-streams", mainWithout.resources(), module.bundleURL()));
    // No nested bundle, or no resource folder at all: the module's bundle.
    for (const auto& resources : {std::optional<FileURL>(FileURL::fromPath(empty.path(), true)),
                                  std::optional<FileURL>(FileURL::fromPath(empty / "missing", true)),
                                  std::optional<FileURL>()}) {
        const auto fallback = Locator::scriptURL("recompress-streams", resources, module.bundleURL());
        ASSERT_TRUE(fallback);
        EXPECT_EQ(fallback->path(), module.script("recompress-streams"));
    }
    // A folder of the script's name is no script.
    std::filesystem::create_directories(main.bundle + "/Resources/recompress-icc-gray-jpeg.js");
    EXPECT_FALSE(Locator::scriptURL("recompress-icc-gray-jpeg", main.resources(), module.bundleURL()));
}

TEST(PDFCompressionResourceLocator, TheSoftMaskScriptFallsBack) {
    const BundleFolder main({"downsample-soft-masks"});
    const BundleFolder mainWithout({"recompress-streams"});
    const BundleFolder module({"downsample-soft-masks"});
    const Locator::Fallback fallback = [&] { return Locator::scriptInBundle("downsample-soft-masks", module.bundleURL()); };

    const auto nested = Locator::downsampleSoftMasksScriptURL(main.resources(), fallback);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->path(), main.script("downsample-soft-masks"));
    for (const auto& resources : {mainWithout.resources(), std::optional<FileURL>()}) {
        const auto fellBack = Locator::downsampleSoftMasksScriptURL(resources, fallback);
        ASSERT_TRUE(fellBack);
        EXPECT_EQ(fellBack->path(), module.script("downsample-soft-masks"));
    }
}

TEST(PDFCompressionResourceLocator, TheModuleBundleIsTheSourceTreesFolder) {
    // The tests run from the build tree, which holds no share/vaderuzuze.
    EXPECT_FALSE(Locator::mainBundleResourceDirectory());
    const FileURL bundle = Locator::moduleBundle();
    EXPECT_EQ(bundle.lastPathComponent(), "media-compression_MediaCompression.bundle");
    struct stat status {};
    ASSERT_EQ(::stat((bundle.path() + "/Resources").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // Whatever the module ships is what the lookups without arguments see.
    const bool shipsStreams = std::filesystem::exists(bundle.path() + "/Resources/recompress-streams.js");
    EXPECT_EQ(Locator::recompressStreamsScriptURL().has_value(), shipsStreams);
    EXPECT_EQ(Locator::downsampleSoftMasksScriptURL().has_value(),
              std::filesystem::exists(bundle.path() + "/Resources/downsample-soft-masks.js"));
}

// The installed layout: a program in bin/ finds the bundle in
// ../share/vaderuzuze/, and that bundle is the only one it searches.
TEST(PDFCompressionResourceLocator, AProgramFindsTheBundleBesideItsFolder) {
    support::testing::TemporaryFolder prefix;
    std::filesystem::create_directories(prefix / "bin");
    const std::string program = prefix / "bin/workspace_crash_child";
    std::filesystem::copy_file(WORKSPACE_CRASH_CHILD, program);
    ::chmod(program.c_str(), 0755);
    const std::string resources = prefix / "share/vaderuzuze/media-compression_MediaCompression.bundle/Resources";
    std::filesystem::create_directories(resources);
    for (const char* name : {"normalize-info", "recompress-streams"})
        support::testing::writeFile(resources + "/" + name + ".js", "// script\n");

    const auto outcome = support::testing::runChild({program, "scripts"});
    ASSERT_TRUE(outcome.exitedCleanly());
    const bool moduleHasSoftMasks =
        std::filesystem::exists(Locator::moduleBundle().path() + "/Resources/downsample-soft-masks.js");
    EXPECT_EQ(outcome.output, resources + "/normalize-info.js\n-\n" + resources + "/recompress-streams.js\n-\n" +
                                  (moduleHasSoftMasks ? Locator::moduleBundle().path() +
                                                            "/Resources/downsample-soft-masks.js\n"
                                                      : std::string("-\n")));
}

}  // namespace
}  // namespace media_compression
