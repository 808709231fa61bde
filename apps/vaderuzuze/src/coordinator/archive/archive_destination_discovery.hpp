#pragma once
// A destination for an invoice found on disk: the one invoice archive under
// the user's document folders that already holds earlier invoices of the
// same provider and whose path names the invoice's year or no year. It
// reads folder listings and a few sample files, writes nothing, keeps no
// state and passes over contents that are not on this computer. Every
// outcome is a German reason; nothing is an error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_url.hpp"

namespace vaderuzuze {

namespace archive_listing {
class ListingMemo;
}

struct ArchiveDestinationDiscovery {
    ArchiveDestinationDiscovery() = delete;

    // At most one of directory and duplicate is set.
    struct Result {
        std::optional<support::FileURL> directory;  // the proposed folder, dot-free
        std::string reason;
        std::optional<support::FileURL> duplicate;  // a sampled file with the invoice's content

        friend bool operator==(const Result&, const Result&) = default;
    };

    // `name`: the invoice's proposed file name; `digest`: the lower-case
    // hexadecimal SHA-256 of its content; `source`: where it lies (it is
    // never its own example or duplicate). The first three document roots
    // are searched, in order; every root names years. Nothing below a
    // blocked path is looked at. With a memo, folders it listed before are
    // not listed again (the samples are always read anew). Blocking; never
    // throws.
    static Result suggest(std::string_view name, std::string_view digest, const support::FileURL& source,
                          const std::vector<support::FileURL>& documentRoots,
                          const std::vector<support::FileURL>& blockedPaths,
                          archive_listing::ListingMemo* memo = nullptr);

    // The home folder's "Documents", "My Drive/Documents" and
    // "Google Drive/Documents", standardized, without duplicates, sorted by
    // path; whether they exist is not checked.
    static std::vector<support::FileURL> defaultDocumentRoots(const support::FileURL& home);
};

}  // namespace vaderuzuze
