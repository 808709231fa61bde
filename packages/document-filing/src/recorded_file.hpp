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

// Whether `current` ("device:inode" of a file found in `folder`) is the
// file the step recorded as `recorded`: the same text, or, where the step
// kept the identity of the folder it filed into, the same inode on that
// same file system under another device number. Records without that
// identity compare the text alone.
// The parts of a "device:inode" identity text.
std::string_view deviceOf(std::string_view identity);
std::string_view inodeOf(std::string_view identity);

bool isRecordedFile(const FilingStep& step, const std::string& recorded, const std::string& current,
                    const support::FileURL& folder);

// The same for the regular file at `url`, read as fileIdentity reads it
// (its failures are passed up); no recorded identity answers no.
bool recordedFileAt(const FilingStep& step, const std::optional<std::string>& recorded, const support::FileURL& url);

}  // namespace document_filing
