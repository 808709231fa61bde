#pragma once
// What the profile editor holds while the user writes a filing profile, and
// everything derived from it. The derived values are computed on each use
// from the watched folders as the coordinator publishes them at that
// moment, so that the editor follows a folder added, changed or removed
// while it is open. No widget in here: the editor's rules are tested
// without a screen.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "document_library/filing_profile.hpp"
#include "document_library/library_root.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze::ui {

inline constexpr const char* kContextPrivate = "Privat";
inline constexpr const char* kContextBusiness = "Gesch\u00E4ftlich";

struct FilingProfileEditorState {
    using Roots = std::vector<document_library::LibraryRoot>;

    // Present while a stored profile is being edited.
    std::optional<support::UUID> editingID;
    // The id a new profile or a draft is stored under.
    support::UUID draftID = support::UUID::random();
    std::string provider;
    std::string context = kContextPrivate;
    std::string providerMatch;
    std::string recipientMatch;
    document_library::FilingRecipientAnchorMode recipientAnchorMode =
        document_library::FilingRecipientAnchorMode::labelledBlock;
    std::set<support::UUID> selectedContexts;
    std::set<support::UUID> selectedRootDestinations;
    // Further destination folders, standardized, in the order chosen.
    std::vector<support::FileURL> selectedFolders;
    document_library::FilingNamingOption namingOption = document_library::FilingNamingOption::invoiceDate;
    bool retainSource = true;
    bool compressionOptIn = false;
    bool automationEnabled = false;

    // A new profile: every field empty, a fresh draft id.
    static FilingProfileEditorState fresh();
    // The profile's fields; as a draft it is stored under its id as a new
    // profile instead of replacing a stored one.
    static FilingProfileEditorState loaded(const document_library::FilingProfile& profile, bool asDraft);

    // The watched folders chosen as destinations, in the order of `roots`
    // (an id without a current folder gives nothing), then the chosen
    // folders; each with a fresh id.
    std::vector<document_library::FilingDestination> destinations(const Roots& roots) const;
    // A chosen context folder that still exists allows changes.
    bool canMove(const Roots& roots) const;
    bool hasAutomationAnchors() const;
    bool canSave(const Roots& roots) const;
    // The profile as saving stores it: the provider as typed, a blank anchor
    // absent, compression only where a copy is made.
    document_library::FilingProfile profile(const Roots& roots) const;

    // The compression toggle's write: with the original moved into a single
    // destination there is no copy to compress.
    void writeCompression(bool value, const Roots& roots);
    // The compression toggle can be changed.
    bool compressionAvailable(const Roots& roots) const;

    // Appends a folder the user chose, standardized, unless the list already
    // holds it or its path passes through a symbolic link. True when added.
    bool addFolder(const support::FileURL& chosen);
    // Removes every entry that names the same folder.
    void removeFolder(const support::FileURL& folder);
};

// Two URLs name the same folder: equal standardized paths, whether or not
// either carries the trailing slash of a directory.
bool sameFolder(const support::FileURL& a, const support::FileURL& b);

}  // namespace vaderuzuze::ui
