#pragma once
// A file of a step's is known by what survives its volume being mounted
// again: a stick in another port or an image on another loop device gets a
// new device number, but keeps its file system and its inode numbers.
#include <optional>
#include <string>
#include <string_view>

#include "document_filing/filing_records.hpp"
#include "support/file_url.hpp"

namespace document_filing {

// The parts of a "device:inode" identity text.
std::string_view deviceOf(std::string_view identity);
std::string_view inodeOf(std::string_view identity);

// isFiledFile with the folder identity the step kept.
bool isRecordedFile(const FilingStep& step, const std::string& recorded, const std::string& current,
                    const support::FileURL& folder);

// The same for the regular file at `url`, read as fileIdentity reads it
// (its failures are passed up); no recorded identity answers no.
bool recordedFileAt(const FilingStep& step, const std::optional<std::string>& recorded, const support::FileURL& url);

// The undo quarantine the step recorded, else the one its name gives: where
// an undo of it may have left its file.
support::FileURL undoQuarantineOf(const FilingStep& step);

}  // namespace document_filing
