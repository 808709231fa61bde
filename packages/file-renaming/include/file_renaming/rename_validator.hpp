#pragma once
// Judges a whole batch of rename proposals at once: a name can be bad on its
// own, clash with another proposal of the batch, clash with an existing
// file, or change nothing. Never fails and changes nothing on disk.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "file_renaming/rename_proposal.hpp"
#include "support/file_url.hpp"

namespace file_renaming {

struct RenameValidator {
    static constexpr std::string_view pathSeparatorMessage = "Name contains a path separator";
    static constexpr std::string_view invalidCharacterMessage = "Name contains an invalid character";

    using FileExists = std::function<bool(const support::FileURL&)>;

    // One verdict per proposal, selected or not, keyed by proposal id (the
    // first proposal wins when two share an id). `fileExists` is asked at
    // most once per proposal, and not at all when the batch holds more than
    // `existenceCheckLimit` proposals.
    static std::map<std::string, RenameValidation> validate(const std::vector<RenameProposal>& proposals,
                                                            const FileExists& fileExists,
                                                            int existenceCheckLimit);
    // Asks the file system whether an entry exists, following links.
    static std::map<std::string, RenameValidation> validate(const std::vector<RenameProposal>& proposals,
                                                            int existenceCheckLimit);
};

}  // namespace file_renaming
