#include "media_compression/tool_temporary_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "support/error.hpp"
#include "support/uuid.hpp"

namespace media_compression {

namespace {

constexpr std::size_t kUUIDTextLength = 36;

bool isFolderName(std::string_view name) {
    if (!name.starts_with(ToolTemporaryFolder::kPrefix)) return false;
    const std::string_view id = name.substr(ToolTemporaryFolder::kPrefix.size());
    if (id.size() != kUUIDTextLength) return false;
    const auto parsed = support::UUID::parse(id);
    return parsed && parsed->text() == id;
}

// Removes the folder at `path` only while it is the very folder `fd` holds;
// links inside are removed as links, never followed.
void removeHeldFolder(const std::string& path, int fd) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return;
    if (!S_ISDIR(named.st_mode) || held.st_dev != named.st_dev || held.st_ino != named.st_ino) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

std::string ToolTemporaryFolder::baseFor(const PDFCompressionEnvironment& environment) {
    const auto entry = environment.find("TMPDIR");
    return entry != environment.end() && entry->second.starts_with('/') ? entry->second : "/tmp";
}

void ToolTemporaryFolder::removeAbandoned(const std::string& base) {
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(base.c_str())) {
        while (const dirent* entry = ::readdir(listing))
            if (isFolderName(entry->d_name)) names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    for (const auto& name : names) {
        const std::string path = base + "/" + name;
        const support::UniqueFd fd(support::openCloexec(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        struct stat status {};
        if (!fd || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid()) continue;
        // A living run holds its folder's lock.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        removeHeldFolder(path, fd.get());
    }
}

namespace {

// Once per process and folder: a run killed later than that leaves its
// folder to the next process.
void removeAbandonedOnce(const std::string& base) {
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        std::lock_guard guard(lock);
        if (!swept.insert(base).second) return;
    }
    ToolTemporaryFolder::removeAbandoned(base);
}

}  // namespace

ToolTemporaryFolder::ToolTemporaryFolder(const std::string& base) {
    removeAbandonedOnce(base);
    path_ = base + "/" + std::string(kPrefix) + support::UUID::random().text();
    if (::mkdir(path_.c_str(), 0700) != 0) throw support::posixError(errno);
    folder_.reset(support::openCloexec(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!folder_ || ::flock(folder_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::rmdir(path_.c_str());
        throw support::posixError(error);
    }
}

ToolTemporaryFolder::~ToolTemporaryFolder() { removeHeldFolder(path_, folder_.get()); }

}  // namespace media_compression
