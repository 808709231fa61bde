// The compression engine a coordinator hands to filing, and whose private
// workspace it uses: the application's own coordinator the application's
// namespace, any coordinator built around a handed-in store (a test, a
// developer tool's run) a fresh one, so that its runs never meet the
// application's run folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "library_fixture.hpp"
#include "media_compression/pdf_compression_pipeline.hpp"
#include "media_compression/pdf_compression_processor.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze {
namespace {

TEST(CoordinatorCompressionNamespace, OnlyTheApplicationsOwnCoordinatorUsesTheApplicationsNamespace) {
    testing::TemporaryLibrary library;
    const InboxCoordinator application;
    EXPECT_EQ(application.compressionNamespace(), "Vaderuzuze-PDFCompression-v1");

    const InboxCoordinator first(library.store, std::vector<support::FileURL>{});
    const InboxCoordinator second(library.store, std::vector<support::FileURL>{});
    for (const InboxCoordinator* coordinator : {&first, &second}) {
        const std::string& space = coordinator->compressionNamespace();
        ASSERT_EQ(space.rfind("Vaderuzuze-Test-", 0), 0u) << space;
        const auto uuid = support::UUID::parse(space.substr(16));
        ASSERT_TRUE(uuid) << space;
        EXPECT_EQ(uuid->text(), space.substr(16));
    }
    EXPECT_NE(first.compressionNamespace(), second.compressionNamespace());

    const InboxCoordinator handed(library.store, std::vector<support::FileURL>{}, library.compressionNamespace);
    EXPECT_EQ(handed.compressionNamespace(), library.compressionNamespace);
}

// The seam's default is the real engine, made for the namespace it is
// called with: the coordinator's own.
TEST(CoordinatorCompressionNamespace, TheDefaultSeamMakesTheRealEngineForTheCoordinatorsNamespace) {
    testing::TemporaryLibrary library;
    const InboxCoordinator coordinator(library.store, std::vector<support::FileURL>{});
    const auto made = coordinator.compressionProcessorFactory()(coordinator.compressionNamespace());
    const auto* engine = dynamic_cast<const media_compression::PDFCompressionProcessor*>(made.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->pipeline().privateRootNamespace, coordinator.compressionNamespace());
}

}  // namespace
}  // namespace vaderuzuze
