#pragma once
// Whether one of the user's confirmed filing profiles applies to a document
// whose text was just read, and what it makes of the item: the profile's
// proposal, name and first destination, ready for automatic filing or left
// for review with a short German reason. Pure over its arguments: it reads
// no coordinator state and runs on any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document_library/filing_profile.hpp"
#include "document_library/library_item.hpp"

namespace vaderuzuze {

struct ProfileMatching {
    ProfileMatching() = delete;

    // The item as prepared by the caller (name, reason and state already
    // set), changed only when the text speaks for a profile of the item's
    // folder: state review or ready, a suffix appended to the reason, and
    // with exactly one fitting profile its proposal, name and destination.
    // `complete` says whether the text of every page is known;
    // `providerLabel` is an issuer the caller recognised by other means,
    // used only for profiles without a provider phrase. Never throws beyond
    // allocation.
    static document_library::LibraryItem attach(document_library::LibraryItem item, std::string_view text,
                                                bool complete,
                                                const std::vector<document_library::FilingProfile>& profiles,
                                                const std::optional<std::string>& providerLabel);

    // The profile's provider phrase stands in the text and names no other
    // issuer than the one recognised; without a phrase, the profile's label
    // is the supplied or recognised issuer, ignoring case.
    static bool matchesProvider(const document_library::FilingProfile& profile,
                                const std::optional<std::string>& issuer,
                                const std::optional<std::string>& suppliedLabel, std::string_view text);

    // Up to 400 user-perceived characters after the first recipient label
    // ("Rechnungsempfänger", "Rechnung an", "Bill to", "Billed to" at a line
    // start); empty without a label.
    static std::string_view recipientBlock(std::string_view text);

    // The profile's recipient text stands in its recipient block (or, by
    // the profile's choice, anywhere in the text); a profile without one
    // fits every recipient.
    static bool matchesRecipient(const document_library::FilingProfile& profile, std::string_view text);
};

}  // namespace vaderuzuze
