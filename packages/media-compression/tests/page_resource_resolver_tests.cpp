// Which resources govern a page: its own, an ancestor's, none, or an
// invalid chain (loops, wrong types, too long).
#include <string>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "media_compression/pdf_page_resource_resolver.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"

namespace media_compression {
namespace {

using Outcome = PDFPageResourceResolution::Outcome;
using media_compression::testing::PDFFixtureBuilder;

// Objects 3, 4, ... in order; the "page" is object 3, and the object whose
// number is `expectedResources` holds the dictionary expected with `found`.
struct Chain {
    const char* what;
    // The first entry becomes object 3, so a reference to 4 0 R means the second entry.
    std::vector<std::string> objects;
    Outcome expected;
    int expectedResources = 0;
};

// Node i becomes object i + 3 and points to i + 4 as its parent, and the last node has none. The
// resources follow as object nodes + 3: for 32 nodes that is 35. A resourcesAt of -1 matches no
// node, leaving the dictionary unused.
std::vector<std::string> parentChain(int nodes, int resourcesAt) {
    std::vector<std::string> objects;
    for (int node = 0; node < nodes; ++node) {
        std::string body = "<< ";
        if (node + 1 < nodes) body += "/Parent " + std::to_string(node + 4) + " 0 R ";
        if (node == resourcesAt) body += "/Resources " + std::to_string(nodes + 3) + " 0 R ";
        objects.push_back(body + ">>");
    }
    objects.push_back("<< /Font << >> >>");
    return objects;
}

TEST(PageResourceResolver, FollowsTheParentChainWithinItsBounds) {
    // The page and 31 ancestors are looked at, 32 nodes in all. Resources one step further make
    // the chain invalid rather than absent. An unusable /Resources, null included, is invalid too
    // and does not fall back to the parent's.
    const Chain chains[] = {
        {"own resources", {"<< /Resources 4 0 R /Parent 5 0 R >>", "<< /A 1 >>", "<< /Resources << >> >>"},
         Outcome::found, 4},
        {"resources on the parent only", {"<< /Parent 4 0 R >>", "<< /Resources 5 0 R >>", "<< /B 2 >>"},
         Outcome::found, 5},
        {"none anywhere", {"<< /Parent 4 0 R >>", "<< /Type /Pages >>"}, Outcome::absent},
        {"resources an array", {"<< /Resources [1 2] /Parent 4 0 R >>", "<< /Resources << >> >>"}, Outcome::invalid},
        {"resources null", {"<< /Resources null /Parent 4 0 R >>", "<< /Resources << >> >>"}, Outcome::invalid},
        {"a parent loop", {"<< /Parent 4 0 R >>", "<< /Parent 3 0 R >>"}, Outcome::invalid},
        {"a node that is its own parent", {"<< /Parent 3 0 R >>"}, Outcome::invalid},
        {"parent not a dictionary", {"<< /Parent 4 0 R >>", "[1 2 3]"}, Outcome::invalid},
        {"direct and indirect nodes mixed",
         {"<< /Parent << /Parent << /Parent 4 0 R >> >> >>", "<< /Resources 5 0 R >>", "<< /C 3 >>"},
         Outcome::found, 5},
        {"31st ancestor", parentChain(32, 31), Outcome::found, 35},
        {"32nd ancestor", parentChain(33, 32), Outcome::invalid},
        {"31st ancestor without resources, chain ending there", parentChain(32, -1), Outcome::absent},
    };
    for (const auto& chain : chains) {
        PDFFixtureBuilder builder;
        for (const auto& object : chain.objects) builder.add(object);
        // Added last so that the objects above keep their numbers from 3 on. This page only
        // completes the document; the one resolved is object 3.
        builder.addPage();
        const auto document = pdfmodel::Document::openBytes(builder.bytes());
        ASSERT_TRUE(document) << chain.what;
        const pdfmodel::PdfObj page(document->qpdf().getObjectByID(3, 0));
        const auto resolution = PDFPageResourceResolver::resolve(page);
        EXPECT_EQ(resolution.outcome, chain.expected) << chain.what;
        // The dictionary is compared only when one was expected and found. A wrong outcome has
        // already been reported above.
        if (chain.expected != Outcome::found || resolution.outcome != Outcome::found) continue;
        const pdfmodel::PdfObj expected(document->qpdf().getObjectByID(chain.expectedResources, 0));
        // Compares which object it is, not what it contains, so an equal dictionary from another
        // node would not pass.
        EXPECT_EQ(pdfmodel::objectIdentity(resolution.dictionary), pdfmodel::objectIdentity(expected)) << chain.what;
    }
}

}  // namespace
}  // namespace media_compression
