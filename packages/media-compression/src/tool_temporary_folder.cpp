/*
 * Gives one tool run a folder of its own that lasts as long as the object. Construction sweeps the
 * base for folders no longer held, then creates a randomly named one; destruction removes it by
 * its path and the handle kept since creation.
 */
#include "media_compression/tool_temporary_folder.hpp"

#include <mutex>
#include <set>

#include "support/error.hpp"
#include "support/held_folder.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"

namespace media_compression {

std::string ToolTemporaryFolder::baseFor(const PDFCompressionEnvironment& environment) {
    // A relative or empty TMPDIR counts as unset: "tmp/x" gives /tmp.
    const auto entry = environment.find("TMPDIR");
    return entry != environment.end() && entry->second.starts_with('/') ? entry->second : "/tmp";
}

int ToolTemporaryFolder::removeAbandoned(const std::string& base) {
    return support::removeUnheldFolders(base, kPrefix);
}

namespace {

// Once per process and folder: a run killed later than that leaves its
// folder to the next process.
void removeAbandonedOnce(const std::string& base) {
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        // The lock covers just the set, so sweeping one base never holds up another. A second
        // caller for the same base goes on at once, perhaps while the first still sweeps.
        std::lock_guard guard(lock);
        if (!swept.insert(base).second) return;
    }
    ToolTemporaryFolder::removeAbandoned(base);
}

}  // namespace

ToolTemporaryFolder::ToolTemporaryFolder(const std::string& base) {
    removeAbandonedOnce(base);
    const std::string name = std::string(kPrefix) + support::UUID::random().text();
    path_ = support::appendingPathComponent(base, name);
    if (const int error = support::createHeldFolder(base, name, folder_)) throw support::posixError(error);
}

ToolTemporaryFolder::~ToolTemporaryFolder() { support::removeHeldFolder(path_, folder_.get()); }

}  // namespace media_compression
