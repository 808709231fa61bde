/*
 * Turns a stem into a PDF file name: normalised, cut to at most kMaximumStemCharacters grapheme
 * clusters, then normalised again.
 */
#include <algorithm>

#include "document_workflow/document_scan.hpp"
#include "document_workflow/pdf_filename.hpp"
#include "support/unicode.hpp"

namespace document_workflow::DocumentScan {

std::string filename(std::string_view stem) {
    std::string name(stem);
    std::replace(name.begin(), name.end(), '\\', '-');
    // The rule's result always ends in a four-character PDF extension.
    std::string normal = PDFFilename::normalized(name);
    std::string bare = normal.substr(0, normal.size() - 4);
    auto clusters = support::graphemeClusters(bare);
    if (clusters.size() > kMaximumStemCharacters) {
        // The limit counts clusters but resize counts bytes, so the sizes of the kept clusters are
        // summed; the cut then falls between two clusters and splits no multi-byte character.
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < kMaximumStemCharacters; ++i) bytes += clusters[i].size();
        bare.resize(bytes);
    }
    return PDFFilename::normalized(bare + ".pdf");
}

}  // namespace document_workflow::DocumentScan
