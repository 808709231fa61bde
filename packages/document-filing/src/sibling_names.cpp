#include <string>
#include <string_view>

#include "document_filing/document_filer.hpp"
#include "document_filing/filing_file_system.hpp"

namespace document_filing {
namespace {

// The longest name, in bytes, that Linux file systems take.
constexpr std::size_t kMaximumNameBytes = 255;

// The longest start of `name` of at most `bytes` bytes that does not end
// inside a UTF-8 sequence. A name that is not UTF-8 is cut at `bytes`.
std::string_view leadingBytes(std::string_view name, std::size_t bytes) {
    if (name.size() <= bytes) return name;
    std::size_t cut = bytes;
    auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
    // A sequence is at most four bytes long: the cut moves back over at
    // most three continuation bytes.
    while (cut > 0 && bytes - cut < 3 && continues(cut)) --cut;
    if (continues(cut)) cut = bytes;
    return name.substr(0, cut);
}

// "." + file name + "." + id + suffix. A legal file name near the limit
// would make the sibling too long for the file system, so its name part is
// shortened until the whole fits. Names that fit stay whole: the siblings
// of every journal written so far keep their names, and recovery finds
// every sibling through the identifier and the journal's records as before.
support::FileURL sibling(const support::FileURL& destination, const support::UUID& id, std::string_view suffix) {
    const std::string destinationName = destination.lastPathComponent();
    std::string tail = ".";
    tail += id.text();
    tail += suffix;
    const std::size_t room = kMaximumNameBytes - 1 - tail.size();
    std::string name = ".";
    name += leadingBytes(destinationName, room);
    name += tail;
    return destination.deletingLastPathComponent().appendingPathComponent(name);
}

}  // namespace

support::FileURL stagedCopyURL(const FilingStep& step) {
    return sibling(step.destinationURL, step.id, ".filing-staged");
}
support::FileURL undoQuarantineURL(const FilingStep& step) {
    return sibling(step.destinationURL, step.id, ".filing-undo");
}
support::FileURL cleanupQuarantineURL(const FilingStep& step) {
    return sibling(step.destinationURL, step.id, ".filing-cleanup");
}
support::FileURL documentRestoreURL(const FilingOperation& operation) {
    return sibling(operation.sourceURL, operation.id, ".filing-restore");
}

support::FileURL DocumentFiler::stagingCleanupQuarantineURL(const FilingStep& step) {
    return cleanupQuarantineURL(step);
}

}  // namespace document_filing
