// The compression engine a coordinator hands to filing: the real one, its
// private workspace named by the coordinator's namespace (a test's own
// here, so that its runs never meet the application's run folders).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "library_fixture.hpp"
#include "media_compression/pdf_compression_pipeline.hpp"
#include "media_compression/pdf_compression_processor.hpp"

namespace vaderuzuze {
namespace {

// The seam's default is the real engine, made for the namespace it is
// called with: the coordinator's own.
TEST(CoordinatorCompressionSeam, TheDefaultSeamMakesTheRealEngineForTheCoordinatorsNamespace) {
    testing::TemporaryLibrary library;
    const InboxCoordinator coordinator(library.store, std::vector<support::FileURL>{}, library.compressionNamespace);
    const auto made = coordinator.compressionProcessorFactory()(coordinator.compressionNamespace());
    const auto* engine = dynamic_cast<const media_compression::PDFCompressionProcessor*>(made.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->pipeline().privateRootNamespace, coordinator.compressionNamespace());
}

}  // namespace
}  // namespace vaderuzuze
