#include "coordinator/watching/inbox_observer.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "support/folder_walk.hpp"
#include "support/unique_fd.hpp"

namespace vaderuzuze {
namespace {

// Everything that happens to a folder's entries below a watched folder.
constexpr std::uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
// The folders above a watched folder only tell whether its own path changed
// (moved, renamed, removed, created again) or its permissions did.
constexpr std::uint32_t kAncestorMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR | IN_MASK_ADD;

struct WatchRole {
    std::string path;
    bool insideWatchedFolder = false;
    bool isWatchedFolder = false;
    // Names of entries whose change moves the path of a watched folder.
    std::set<std::string> namesOnWatchedPaths;
};

std::string joinedPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

class InboxObserver::Stream {
public:
    Stream(std::vector<std::string> folders, Changed changed, AddWatch addWatch)
        : folders_(std::move(folders)), changed_(std::move(changed)), addWatch_(std::move(addWatch)) {
        batchTimer_.setSingleShot(true);
        batchTimer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&batchTimer_, &QTimer::timeout, [this] { deliver(); });
    }

    ~Stream() {
        // The notifier goes first: it must never see a closed descriptor.
        notifier_.reset();
    }

    bool start() {
        fd_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!fd_) return false;
        addAllWatches();
        notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
        return true;
    }

private:
    void addAllWatches() {
        watchesExhausted_ = false;
        for (const auto& folder : folders_) {
            addAncestors(folder);
            addTree(folder);
        }
    }

    // Drops every watch and sets them up again from the folder paths, as a
    // path-based stream would see them now.
    void rebuildWatches() {
        for (const auto& [descriptor, role] : watches_) ::inotify_rm_watch(fd_.get(), descriptor);
        watches_.clear();
        unwatched_.clear();
        addAllWatches();
    }

    // Folders of the watched trees that could not be watched (no read
    // permission, say) are tried again when events arrive: making a folder
    // readable changes its attributes, which its parent's watch reports,
    // and from then on its own watch reports what is copied in. No timer
    // is involved.
public:
    void retryUnwatched() {
        const auto waiting = std::exchange(unwatched_, {});
        for (const auto& [path, isWatchedFolder] : waiting) addTree(path, isWatchedFolder);
    }

private:
    std::optional<int> addWatch(const std::string& path, std::uint32_t mask) {
        if (watchesExhausted_) return std::nullopt;
        int descriptor = addWatch_ ? addWatch_(fd_.get(), path.c_str(), mask)
                                   : ::inotify_add_watch(fd_.get(), path.c_str(), mask);
        if (descriptor < 0) {
            // Out of watches: keep what is watched; the timer's passes
            // cover the rest.
            if (errno == ENOSPC) watchesExhausted_ = true;
            return std::nullopt;
        }
        WatchRole& role = watches_[descriptor];
        role.path = path;
        return descriptor;
    }

    void addAncestors(const std::string& folder) {
        std::string parent = "/";
        std::size_t begin = 1;
        while (begin < folder.size()) {
            std::size_t end = folder.find('/', begin);
            if (end == std::string::npos) end = folder.size();
            std::string name = folder.substr(begin, end - begin);
            auto descriptor = addWatch(parent, kAncestorMask);
            // A missing ancestor: its existing parent, just watched, reports
            // when it appears.
            if (!descriptor) return;
            watches_[*descriptor].namesOnWatchedPaths.insert(name);
            parent = joinedPath(parent, name);
            begin = end + 1;
        }
    }

    // Watches the folder and every folder below it that is reached without
    // a link, whatever its name: a watch is added before its folder is
    // listed, so nothing created meanwhile goes unseen.
    void addTree(const std::string& folder, bool isWatchedFolder = true) {
        auto descriptor = addWatch(folder, kTreeMask);
        if (!descriptor) {
            if (!watchesExhausted_) unwatched_.emplace(folder, isWatchedFolder);
            return;
        }
        WatchRole& role = watches_[*descriptor];
        role.insideWatchedFolder = true;
        role.isWatchedFolder = role.isWatchedFolder || isWatchedFolder;
        support::UniqueFd fd(support::openCloexec(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!fd) return;
        SubfolderWatches subfolders(*this);
        support::walkFolder(std::move(fd), folder, support::WalkScope::everyFolder, subfolders);
    }

    // Enters each subfolder the walk reports once it is watched. A folder
    // that cannot be listed keeps its own watch; the timer's passes cover
    // what lies below it. One that cannot be watched is tried again later.
    class SubfolderWatches : public support::FolderVisitor {
    public:
        explicit SubfolderWatches(Stream& stream) : stream_(stream) {}
        bool visit(const support::WalkEntry& entry) override {
            if (entry.kind != support::WalkEntryKind::folder) return false;
            auto descriptor = stream_.addWatch(entry.path, kTreeMask);
            if (!descriptor) {
                if (!stream_.watchesExhausted_) stream_.unwatched_.emplace(entry.path, false);
                return false;
            }
            stream_.watches_[*descriptor].insideWatchedFolder = true;
            return true;
        }
        void listingFailed(const std::string&, int) override {}

    private:
        Stream& stream_;
    };

    void readEvents() {
        alignas(struct inotify_event) char buffer[64 * 1024];
        bool changed = false;
        bool rebuild = false;
        for (;;) {
            ssize_t length = ::read(fd_.get(), buffer, sizeof buffer);
            if (length < 0 && errno == EINTR) continue;
            if (length <= 0) break;
            for (char* cursor = buffer; cursor < buffer + length;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(cursor);
                cursor += sizeof(struct inotify_event) + event->len;
                handle(*event, changed, rebuild);
            }
        }
        if (rebuild) rebuildWatches();
        else if (changed && !unwatched_.empty()) retryUnwatched();
        if (changed) noteChange();
    }

    void handle(const struct inotify_event& event, bool& changed, bool& rebuild) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost, new subfolders among them perhaps.
            changed = rebuild = true;
            return;
        }
        auto found = watches_.find(event.wd);
        if (found == watches_.end()) return;
        if (event.mask & IN_IGNORED) {
            watches_.erase(found);
            return;
        }
        const WatchRole& role = found->second;
        std::string name = event.len > 0 ? std::string(event.name) : std::string();
        // A changed permission on the way to a watched folder may let it be
        // watched now: the waiting folders are tried again. Anything else
        // there moves the watched path.
        if (!name.empty() && role.namesOnWatchedPaths.count(name) != 0) {
            changed = true;
            constexpr std::uint32_t kPermissionChange = IN_ATTRIB | IN_ISDIR;
            if ((event.mask & ~kPermissionChange) != 0) rebuild = true;
        }
        if (!role.insideWatchedFolder) return;
        changed = true;
        bool isFolder = (event.mask & IN_ISDIR) != 0;
        if (isFolder && (event.mask & (IN_CREATE | IN_MOVED_TO)) && !name.empty()) {
            addTree(joinedPath(role.path, name), false);
        } else if (isFolder && (event.mask & IN_MOVED_FROM)) {
            // Its watches now follow a folder elsewhere.
            rebuild = true;
        } else if (role.isWatchedFolder && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
            rebuild = true;
        }
    }

    void noteChange() {
        if (batchTimer_.isActive()) return;  // joins the batch that waits
        auto now = std::chrono::steady_clock::now();
        auto latency = std::chrono::milliseconds(kLatencyMilliseconds);
        if (!lastDelivery_ || now - *lastDelivery_ >= latency) {
            deliver();
            return;
        }
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            *lastDelivery_ + latency - now);
        batchTimer_.start(std::max<std::chrono::milliseconds>(remaining, std::chrono::milliseconds(1)));
    }

    void deliver() {
        lastDelivery_ = std::chrono::steady_clock::now();
        // The call happens in a later turn of the main thread; the copied
        // closure keeps what it needs alive.
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(application, [changed = changed_] { changed(); },
                                      Qt::QueuedConnection);
        }
    }

    std::vector<std::string> folders_;
    Changed changed_;
    support::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer batchTimer_;
    std::optional<std::chrono::steady_clock::time_point> lastDelivery_;
    AddWatch addWatch_;
    std::unordered_map<int, WatchRole> watches_;
    // Path, and whether it is one of the watched folders themselves.
    std::map<std::string, bool> unwatched_;
    bool watchesExhausted_ = false;
};

InboxObserver::InboxObserver(Changed changed, AddWatch addWatch)
    : changed_(std::move(changed)), addWatch_(std::move(addWatch)) {}

InboxObserver::~InboxObserver() { stopStream(); }

void InboxObserver::watch(const std::vector<support::FileURL>& folders) {
    stopStream();
    if (folders.empty()) return;
    std::vector<std::string> paths;
    paths.reserve(folders.size());
    for (const auto& folder : folders) paths.push_back(folder.standardized().path());
    auto stream = std::make_unique<Stream>(std::move(paths), changed_, addWatch_);
    if (stream->start()) stream_ = std::move(stream);
}

void InboxObserver::retryUnwatchedFolders() {
    if (stream_) stream_->retryUnwatched();
}

void InboxObserver::stopStream() { stream_.reset(); }

}  // namespace vaderuzuze
