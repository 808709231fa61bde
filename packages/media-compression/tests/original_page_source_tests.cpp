// The store of the original's rendered pages: least recently used out
// first, within 32 MiB counted over images and texts, and cancellation
// around every load.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_workflow_testing/pdf_writer.hpp"
#include "media_compression/pdf_compression_original_page_source.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

using Reference = PDFCompressionOriginalPageSource::Reference;

// Drives the page store with a fake loader that writes down each page it is asked for, so a
// request that adds no entry was answered from memory. The first tests use this log together with
// retainedBytes() to follow eviction, oversized pages and cancellation. They compare shared
// pointers to tell a kept reference from one that was loaded again. The last test replaces the
// loader by a real document and checks the size and text of its pages.
constexpr std::size_t kMiB = 1 << 20;

// A reference of `bytes` image bytes (a multiple of 4 KiB) and a text.
std::shared_ptr<const Reference> referenceOf(std::size_t bytes, std::string text = "abc") {
    Reference reference;
    reference.text = std::move(text);
    // 1024 pixels of 4 bytes make the stride of 4096, so 10 MiB become 2560 rows. The cost is then
    // exactly `bytes` plus the length of the text, 3 for "abc".
    reference.image.width = 1024;
    reference.image.rowStride = 4096;
    reference.image.height = bytes / 4096;
    reference.image.bytes.assign(bytes, 255);
    return std::make_shared<const Reference>(std::move(reference));
}

// A page source over references of the given sizes by page index, which
// records every load.
struct CountingSource {
    explicit CountingSource(std::vector<std::size_t> sizes) : imageBytes(std::move(sizes)) {}
    // The loader below captures `this`. A copied source would go on writing to the log of the
    // object it was copied from, so copying is forbidden.
    CountingSource(const CountingSource&) = delete;
    CountingSource& operator=(const CountingSource&) = delete;

    std::vector<std::size_t> imageBytes;
    std::vector<std::int64_t> loads = {};
    // Runs in the middle of a load, after the index is recorded and before the reference is
    // returned, so a test can change the state at that moment.
    std::function<void()> duringLoad = {};
    PDFCompressionOriginalPageSource source{[this](std::int64_t index) -> std::shared_ptr<const Reference> {
        // Recorded before the range check, so a request for a page that does not exist shows up in
        // the log as well.
        loads.push_back(index);
        if (duringLoad) duringLoad();
        if (index < 0 || static_cast<std::size_t>(index) >= imageBytes.size()) return nullptr;
        return referenceOf(imageBytes[static_cast<std::size_t>(index)]);
    }};
};

TEST(OriginalPageSource, TheLeastRecentlyUsedPageLeavesFirst) {
    CountingSource pages({10 * kMiB, 10 * kMiB, 10 * kMiB, 10 * kMiB});
    for (const std::int64_t index : {0, 1, 2}) ASSERT_TRUE(pages.source.reference(index));
    // Three pages cost 30 MiB and 9 bytes. A fourth would bring the sum to about 40 MiB, over the
    // limit of 32, so one must go.
    EXPECT_EQ(pages.source.retainedBytes(), 3 * (10 * std::int64_t{kMiB} + 3));
    const auto first = pages.source.reference(0);  // retained: now the most recent
    EXPECT_EQ(pages.loads, (std::vector<std::int64_t>{0, 1, 2}));
    ASSERT_TRUE(pages.source.reference(3));  // evicts page 1, the least recently used
    EXPECT_EQ(pages.source.retainedBytes(), 3 * (10 * std::int64_t{kMiB} + 3));
    // The same pointer means the page was kept. The three reads here also set the order to 0, 2,
    // 3, which makes page 0 the next to leave.
    EXPECT_EQ(pages.source.reference(0), first);
    EXPECT_TRUE(pages.source.reference(2));
    EXPECT_TRUE(pages.source.reference(3));
    EXPECT_EQ(pages.loads, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_TRUE(pages.source.reference(1));  // rendered again, evicting page 0
    EXPECT_EQ(pages.loads, (std::vector<std::int64_t>{0, 1, 2, 3, 1}));
    // `first` still holds the old reference, so its address cannot be reused and a different
    // pointer proves a new load.
    EXPECT_NE(pages.source.reference(0), first);
    EXPECT_EQ(pages.loads.back(), 0);

    EXPECT_FALSE(pages.source.reference(9));  // no page: nothing stored
    EXPECT_EQ(pages.source.retainedBytes(), 3 * (10 * std::int64_t{kMiB} + 3));
}

TEST(OriginalPageSource, AReferenceOverTheBudgetIsReturnedButNeverKept) {
    CountingSource pages({33 * kMiB, 4 * kMiB});
    // Loaded first so that something is in the store: the 33 MiB page must not push it out on its
    // way through.
    ASSERT_TRUE(pages.source.reference(1));
    for (int call = 0; call < 3; ++call) {
        const auto large = pages.source.reference(0);
        ASSERT_TRUE(large);
        EXPECT_EQ(large->image.bytes.size(), 33 * kMiB);
    }
    EXPECT_EQ(pages.loads, (std::vector<std::int64_t>{1, 0, 0, 0})) << "rendered on every call";
    EXPECT_EQ(pages.source.retainedBytes(), 4 * std::int64_t{kMiB} + 3) << "and the small page stays";
}

TEST(OriginalPageSource, CancellationIsRaisedBeforeAndAfterALoad) {
    CountingSource pages({kMiB, kMiB});
    std::stop_source before;
    {
        const support::CancellationScope scope(before.get_token());
        // The stop comes before the request, so the store has to raise it without calling the
        // loader; the empty log below confirms that.
        before.request_stop();
        EXPECT_THROW(pages.source.reference(0), support::CancellationError);
    }
    EXPECT_TRUE(pages.loads.empty());

    std::stop_source during;
    // The loader still returns a valid reference here. Only a check after the load can notice the
    // stop and keep the page out of the store.
    pages.duringLoad = [&] { during.request_stop(); };
    {
        const support::CancellationScope scope(during.get_token());
        EXPECT_THROW(pages.source.reference(1), support::CancellationError);
    }
    EXPECT_EQ(pages.loads, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(pages.source.retainedBytes(), 0) << "the loaded reference is dropped";
}

TEST(OriginalPageSource, TheCostIsStrideTimesHeightPlusTheTextsBytes) {
    Reference reference;
    reference.image.width = 1000;
    // 100 bytes wider than 1000 pixels of 4 bytes. The padding counts: 4100 x 10 + 7 = 41,007.
    reference.image.rowStride = 4100;
    reference.image.height = 10;
    reference.text = "Gr\u00FC\u00DFe";  // 7 bytes, 5 characters
    EXPECT_EQ(reference.byteCost(), 41'007);
    // Four times half the largest size_t does not fit, and the cost must then be empty and not a
    // small wrapped number.
    reference.image.rowStride = std::numeric_limits<std::size_t>::max() / 2;
    reference.image.height = 4;
    EXPECT_FALSE(reference.byteCost());
}

TEST(OriginalPageSource, PagesOfADocumentAreRenderedAtTwicePointSizeWithTheirText) {
    const std::string pdf = document_workflow::testing::PDFWriter()
                                .textLines({"Rechnung Nr. 4711"})
                                .textLines({"Seite zwei"}, {842, 595})
                                .data();
    const auto document = pdfmodel::Document::openBytes(pdf);
    ASSERT_TRUE(document);
    int opened = 0;
    // Hands out a plain pointer; `document` keeps ownership and has to live as long as the page
    // source may load.
    PDFCompressionOriginalPageSource pages([&]() -> pdfmodel::Document* {
        ++opened;
        return document.get();
    });
    const auto first = pages.reference(0);
    ASSERT_TRUE(first);
    // 1190 x 1684 is twice 595 x 842 points. The second page is 842 x 595 and comes out with the
    // sides swapped.
    EXPECT_EQ(first->image.width, 1190u);
    EXPECT_EQ(first->image.height, 1684u);
    EXPECT_EQ(first->image.rowStride, 1190u * 4);
    EXPECT_NE(first->text.find("Rechnung Nr. 4711"), std::string::npos);
    EXPECT_EQ(pages.reference(0), first);
    const auto second = pages.reference(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->image.width, 1684u);
    EXPECT_EQ(second->image.height, 1190u);
    EXPECT_FALSE(pages.reference(2));
    // Four requests but three openings: pages 0, 1 and the missing page 2 each ask for the
    // document, while the repeated page 0 is answered from the store.
    EXPECT_EQ(opened, 3);

    PDFCompressionOriginalPageSource noDocument([]() -> pdfmodel::Document* { return nullptr; });
    EXPECT_FALSE(noDocument.reference(0));
}

}  // namespace
}  // namespace media_compression
