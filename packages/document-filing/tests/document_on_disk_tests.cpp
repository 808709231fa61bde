// Undo lets the filed files go only once the document standing in its
// place is on disk: the PDF that never left, or one the user put back by
// hand (copied, linked, moved), is synced, its data and its folder, before
// the first filed file goes. Only a file system that offers no sync for
// the PDF or its folder excuses a refusal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"
#include "several_folders.hpp"
#include "support/sha256.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/system_calls.hpp"

using namespace document_filing;
using namespace filing_test;

namespace {

const support::testing::RandomDocument kDocument(120000, 41);

struct Entry {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
};

std::optional<Entry> entryAt(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return Entry{status.st_dev, status.st_ino};
}

// Keeps every sync (by the entry it reached) and every unlink in the order
// they were asked for; a sync of an entry `failing` names fails with
// `error`, without reaching the disk.
class SyncLog : public support::SystemCalls {
public:
    struct Call {
        bool sync = false;
        Entry entry;
        std::string path;
    };

    int fsync(int fd) const override {
        struct stat status {};
        ::fstat(fd, &status);
        const Entry entry{status.st_dev, status.st_ino};
        calls_.push_back({true, entry, {}});
        if (failing && failing(entry)) {
            errno = error;
            return -1;
        }
        return SystemCalls::fsync(fd);
    }
    int unlinkAt(int folder, const char* path, int flags) const override {
        calls_.push_back({false, {}, support::testing::pathAt(folder, path)});
        return SystemCalls::unlinkAt(folder, path, flags);
    }

    // The position of the first unlink of a file undo moved aside (a filed
    // file going) from position `from` on, if there is one.
    std::optional<std::size_t> firstFiledFileUnlink(std::size_t from = 0) const {
        for (std::size_t index = from; index < calls_.size(); ++index)
            if (!calls_[index].sync && calls_[index].path.ends_with(".filing-undo")) return index;
        return std::nullopt;
    }
    // Whether `entry` was synced before position `end` (and at `from` or
    // after it).
    bool syncedBefore(const Entry& entry, std::size_t end, std::size_t from = 0) const {
        for (std::size_t index = from; index < end && index < calls_.size(); ++index)
            if (calls_[index].sync && calls_[index].entry == entry) return true;
        return false;
    }

    // The read past the cache of an entry `unreadable` names fails with
    // `error`.
    ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) const override {
        struct stat status {};
        ::fstat(fd, &status);
        if (unreadable && unreadable(Entry{status.st_dev, status.st_ino}) && (::fcntl(fd, F_GETFL) & O_DIRECT) != 0) {
            errno = error;
            return -1;
        }
        return SystemCalls::pread(fd, buffer, size, offset);
    }

    std::function<bool(const Entry&)> failing;
    std::function<bool(const Entry&)> unreadable;
    int error = EIO;

protected:
    std::size_t callCount() const { return calls_.size(); }

private:
    mutable std::vector<Call> calls_;
};

// The user deletes the PDF while undo moves the last filed copy aside, and
// puts a copy of it back (as `cp` does, never synced) in the very moment
// the undo's write-back renames its own copy into the place: the rename
// meets the user's file.
class UserCopyAtTheWriteBack : public SyncLog {
public:
    UserCopyAtTheWriteBack(std::string document, std::string lastQuarantine)
        : document_(std::move(document)), lastQuarantine_(std::move(lastQuarantine)) {}

    int renameNoReplace(const char* from, const char* to) const override {
        if (to == lastQuarantine_) std::filesystem::remove(document_);
        return SyncLog::renameNoReplace(from, to);
    }
    int renameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to) const override {
        if (!userCopy_ && support::testing::pathAt(toFolder, to) == document_ &&
            std::string(from).ends_with(".filing-restore")) {
            support::testing::writeFile(document_, kDocument());
            userCopy_ = entryAt(document_);
            metAt_ = callCount();
        }
        return SyncLog::renameNoReplaceAt(fromFolder, from, toFolder, to);
    }

    // The user's file, once the write-back met it, and the position of the
    // call that met it.
    const std::optional<Entry>& userCopy() const { return userCopy_; }
    std::size_t metAt() const { return metAt_; }

private:
    std::string document_;
    std::string lastQuarantine_;
    mutable std::optional<Entry> userCopy_;
    mutable std::size_t metAt_ = 0;
};

std::vector<std::string> visibleFilesHolding(const std::string& root, const std::string& bytes) {
    std::vector<std::string> found;
    for (auto entry = std::filesystem::recursive_directory_iterator(root);
         entry != std::filesystem::recursive_directory_iterator(); ++entry) {
        if (entry->path().filename().string().front() == '.') {
            if (entry->is_directory()) entry.disable_recursion_pending();
            continue;
        }
        if (entry->is_regular_file() && support::testing::readFile(entry->path()) == bytes)
            found.push_back(entry->path().string());
    }
    return found;
}

// How the PDF came back into its place before undo.
struct Return {
    const char* name;
    bool move;  // the filing moved the document into its last folder
    std::function<void(SeveralFolders&)> bringBack;
};

const std::vector<Return>& returns() {
    static const std::vector<Return> all = {
        {"the moved PDF copied back", true,
         [](SeveralFolders& d) { std::filesystem::copy_file(d.destinations.back(), d.source); }},
        {"a filed copy copied back after the moved PDF was removed", true,
         [](SeveralFolders& d) {
             std::filesystem::remove(d.destinations.back());
             std::filesystem::copy_file(d.destinations.front(), d.source);
         }},
        {"the moved PDF linked back", true,
         [](SeveralFolders& d) { std::filesystem::create_hard_link(d.destinations.back(), d.source); }},
        {"the moved PDF moved back", true,
         [](SeveralFolders& d) { std::filesystem::rename(d.destinations.back(), d.source); }},
        {"the kept original deleted and a filed copy copied back", false,
         [](SeveralFolders& d) {
             std::filesystem::remove(d.source);
             std::filesystem::copy_file(d.destinations.front(), d.source);
         }},
    };
    return all;
}

// Every visible file that held the document's bytes in `before` (a
// snapshot) still holds them.
void expectEveryVisibleHolderKept(const std::map<std::string, std::string>& before) {
    const std::string holdsTheDocument = "file:" + support::sha256Hex(kDocument());
    int holders = 0;
    for (const auto& [path, entry] : before) {
        if (entry != holdsTheDocument || std::filesystem::path(path).filename().string().front() == '.') continue;
        ++holders;
        EXPECT_TRUE(exists(path) && support::testing::readFile(path) == kDocument()) << path;
    }
    EXPECT_GT(holders, 1);
}

// Filed, completed, then the PDF put back as `back` does it.
std::unique_ptr<SeveralFolders> filedAndPutBack(int folders, const Return& back) {
    auto d = std::make_unique<SeveralFolders>(folders, back.move, kDocument());
    EXPECT_EQ(d->f.filer.execute(*d->plan).state, FilingOperationState::completed);
    back.bringBack(*d);
    return d;
}

}  // namespace

// Neither `cp` nor a file manager syncs what it copies: the copy's data
// may not be on disk when undo removes the filed files, and a power cut
// then leaves an empty PDF and empty folders. Whatever way the PDF came
// back, its data and the inbox folder are synced before the first filed
// file goes.
TEST(DocumentOnDisk, APDFPutBackByHandIsSyncedBeforeTheFirstFiledFileGoes) {
    for (const int folders : {2, 3})
    for (const Return& back : returns()) {
        SCOPED_TRACE(std::to_string(folders) + " folders, " + back.name);
        const auto filed = filedAndPutBack(folders, back);
        SeveralFolders& d = *filed;
        const auto document = entryAt(d.source);
        const auto inbox = entryAt(d.f.path("inbox"));
        ASSERT_TRUE(document && inbox);

        SyncLog log;
        FilingResult undone;
        {
            const support::ScopedSystemCalls scope(log);
            undone = d.f.filer.undo(d.id());
        }
        ASSERT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
        const std::optional<std::size_t> firstGone = log.firstFiledFileUnlink();
        ASSERT_TRUE(firstGone);
        EXPECT_TRUE(log.syncedBefore(*document, *firstGone)) << "the PDF's data";
        EXPECT_TRUE(log.syncedBefore(*inbox, *firstGone)) << "the inbox folder";
        for (const std::string& folder : d.folders) EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
    }
}

// The PDF put back does not sync (a failing disk): it is not yet the
// document, so every filed file stays and the refusal names the inbox; once
// the disk syncs, the next undo ends.
TEST(DocumentOnDisk, APDFPutBackThatDoesNotSyncKeepsEveryFiledFile) {
    for (const int folders : {2, 3})
    for (const Return& back : returns()) {
        SCOPED_TRACE(std::to_string(folders) + " folders, " + back.name);
        const auto filed = filedAndPutBack(folders, back);
        SeveralFolders& d = *filed;
        const auto document = entryAt(d.source);
        ASSERT_TRUE(document);
        const auto before = snapshot(d.f.folder.path());

        SyncLog log;
        log.failing = [&](const Entry& entry) { return entry == *document; };
        FilingResult refused;
        {
            const support::ScopedSystemCalls scope(log);
            refused = d.f.filer.undo(d.id());
        }
        EXPECT_EQ(refused.state, FilingOperationState::blocked);
        EXPECT_EQ(refused.failure,
                  FilingError::documentNotSynced(url(d.f.path("inbox")), support::posixError(EIO)).description());
        EXPECT_TRUE(refused.outputsRemoved.empty());
        expectEveryVisibleHolderKept(before);

        const FilingResult undone = d.f.filer.undo(d.id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
    }
}

// A filing that only copied never moved the document, but its writer (a
// scanner, a download, `cp`) may never have synced it: the file that never
// left is synced, its data and its folder, before the first filed file
// goes, like one put back by hand. A file system that offers no sync for
// the folder (EINVAL, ENOTSUP), or for the PDF too, has nothing pending
// there, and undo ends; any other refusal (a failing or full disk, ext4
// stopped on an error) keeps every filed file, and so does a disk whose
// read of the PDF past the cache fails after its sync succeeded.
TEST(DocumentOnDisk, TheDocumentThatNeverLeftIsSyncedBeforeTheFirstFiledFileGoes) {
    struct Disk {
        const char* name;
        int error;  // what the syncs in the inbox answer; 0: they succeed
        bool folderOnly;
        bool undone;
        // The syncs succeed; the read of the PDF past the cache fails with
        // `error` instead.
        bool readFails = false;
    };
    const Disk disks[] = {
        {"the disk syncs", 0, false, true},
        {"the folder offers no sync (EINVAL)", EINVAL, true, true},
        {"the folder offers no sync (ENOTSUP)", ENOTSUP, true, true},
        {"neither the PDF nor its folder offers a sync", EINVAL, false, true},
        {"the folder's sync fails (EIO)", EIO, true, false},
        {"the disk is full (ENOSPC)", ENOSPC, false, false},
        {"ext4 stopped on an error (EROFS)", EROFS, false, false},
        {"the PDF cannot be read past the cache (EIO)", EIO, false, false, true},
    };
    for (const int folders : {2, 3})
    for (const Disk& disk : disks) {
        SCOPED_TRACE(std::to_string(folders) + " folders, " + disk.name);
        SeveralFolders d(folders, false, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        const auto inbox = entryAt(d.f.path("inbox"));
        const auto document = entryAt(d.source);
        ASSERT_TRUE(inbox && document);

        if (disk.readFails) {
            // Where the file system offers no direct read (tmpfs), the
            // sync's answer stands and there is no read to fail.
            const support::UniqueFd probe(::open(d.source.c_str(), O_RDONLY | O_CLOEXEC));
            if (!support::sha256OfDescriptorOnDisk(probe.get())) {
                std::cout << "[   NOTE   ] " << disk.name << ": no direct read on this file system\n";
                continue;
            }
        }
        SyncLog log;
        log.error = disk.error;
        if (disk.readFails)
            log.unreadable = [&](const Entry& entry) { return entry == *document; };
        else if (disk.error != 0)
            log.failing = [&](const Entry& entry) { return entry == *inbox || (!disk.folderOnly && entry == *document); };
        FilingResult result;
        {
            const support::ScopedSystemCalls scope(log);
            result = d.f.filer.undo(d.id());
        }
        EXPECT_EQ(entryAt(d.source), document);
        EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
        if (!disk.undone) {
            EXPECT_EQ(result.state, FilingOperationState::blocked);
            EXPECT_EQ(result.failure, FilingError::documentNotSynced(url(d.f.path("inbox")), support::posixError(disk.error))
                                          .description());
            EXPECT_FALSE(log.firstFiledFileUnlink());
            for (const std::string& destination : d.destinations)
                EXPECT_TRUE(support::testing::readFile(destination) == kDocument()) << destination;
            continue;
        }
        EXPECT_EQ(result.state, FilingOperationState::undone) << result.failure.value_or("");
        EXPECT_TRUE(result.documentInPlace);
        const std::optional<std::size_t> firstGone = log.firstFiledFileUnlink();
        ASSERT_TRUE(firstGone);
        EXPECT_TRUE(log.syncedBefore(*document, *firstGone)) << "the PDF's data";
        EXPECT_TRUE(log.syncedBefore(*inbox, *firstGone)) << "the inbox folder";
        for (const std::string& folder : d.folders) EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
    }
}

namespace {

// Every open of one folder as a folder fails with EACCES, as for a folder
// the user may enter but not list; the files in it still open.
class FolderNotOpened : public support::SystemCalls {
public:
    explicit FolderNotOpened(std::string folder) : folder_(std::move(folder)) {}

    int openAt(int folder, const char* path, int flags, unsigned mode) const override {
        if ((flags & O_DIRECTORY) != 0 && support::testing::pathAt(folder, path) == folder_) {
            ++refused_;
            errno = EACCES;
            return -1;
        }
        return SystemCalls::openAt(folder, path, flags, mode);
    }
    int refused() const { return refused_; }

private:
    std::string folder_;
    mutable int refused_ = 0;
};

}  // namespace

// The PDF in its place reads whole, but its folder cannot be opened for the
// sync of the PDF's name: that name is not known to be on disk, so every
// filed file stays and the refusal names the inbox. Once the folder opens,
// one undo ends.
TEST(DocumentOnDisk, AnInboxFolderThatCannotBeOpenedForItsSyncKeepsEveryFiledFile) {
    for (const Return* back : {static_cast<const Return*>(nullptr), &returns().front()}) {
        SCOPED_TRACE(back ? back->name : "copies only, the PDF never left");
        const auto filed = back ? filedAndPutBack(2, *back) : std::make_unique<SeveralFolders>(2, false, kDocument());
        SeveralFolders& d = *filed;
        if (!back) {
            ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        }
        const std::string inbox = d.f.path("inbox");
        const auto before = snapshot(d.f.folder.path());

        const FolderNotOpened calls(inbox);
        FilingResult refused;
        {
            const support::ScopedSystemCalls scope(calls);
            refused = d.f.filer.undo(d.id());
        }
        EXPECT_GT(calls.refused(), 0);
        EXPECT_EQ(refused.state, FilingOperationState::blocked);
        EXPECT_EQ(refused.failure,
                  FilingError::documentNotSynced(url(inbox), support::posixError(EACCES)).description());
        EXPECT_TRUE(refused.outputsRemoved.empty());
        expectEveryVisibleHolderKept(before);

        const FilingResult undone = d.f.filer.undo(d.id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
        for (const std::string& folder : d.folders) EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
    }
}

// Where the write-back's rename meets a file the user just put in the
// place with the document's bytes, that file is the document: it stays,
// but only once its data and then its folder are synced does the filed
// copy whose removal wrote back go, the last one included.
TEST(DocumentOnDisk, AUserCopyMetByTheWriteBacksRenameIsSyncedBeforeTheLastFiledFileGoes) {
    for (const int folders : {1, 2}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        SeveralFolders d(folders, false, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        const auto inbox = entryAt(d.f.path("inbox"));
        ASSERT_TRUE(inbox);

        // The copy in "A" goes last.
        UserCopyAtTheWriteBack log(d.source, undoQuarantineURL(d.step(0)).path());
        FilingResult result;
        {
            const support::ScopedSystemCalls scope(log);
            result = d.f.filer.undo(d.id());
        }
        ASSERT_TRUE(log.userCopy()) << "the write-back never met the user's copy";
        EXPECT_EQ(result.state, FilingOperationState::undone) << result.failure.value_or("");
        EXPECT_EQ(entryAt(d.source), log.userCopy());
        EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
        const std::optional<std::size_t> lastGone = log.firstFiledFileUnlink(log.metAt());
        ASSERT_TRUE(lastGone);
        EXPECT_TRUE(log.syncedBefore(*log.userCopy(), *lastGone, log.metAt())) << "the user's PDF's data";
        EXPECT_TRUE(log.syncedBefore(*inbox, *lastGone, log.metAt())) << "the inbox folder";
        for (const std::string& folder : d.folders) EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
        EXPECT_TRUE(filingSiblings(d.f.path("inbox")).empty());
    }
}

namespace {

const support::testing::RandomDocument kCompressed(40000, 42);

// A compressed copy filed into "A" (and "B" with three folders), the
// original moved into the last folder, the PDF copied back by the user.
struct CompressedAndMoved {
    SeveralFolders d;
    std::string compressedSpare;  // the user's own copy of a compressed copy

    CompressedAndMoved(int folders, bool madeAnew) : d(folders, false, kDocument()) {
        const std::string artifact = d.f.write("komprimiert.pdf", kCompressed());
        std::vector<support::FileURL> copies;
        for (std::size_t index = 0; index + 1 < d.destinations.size(); ++index)
            copies.push_back(url(d.destinations[index]));
        d.plan.emplace(support::UUID::random(), url(d.source), copies, url(d.destinations.back()),
                       FilingPreparedCompression(url(artifact), support::testing::sha256sumOf(artifact),
                                                 static_cast<std::int64_t>(kCompressed().size())));
        EXPECT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        EXPECT_TRUE(support::testing::readFile(d.destinations.front()) == kCompressed());
        compressedSpare = d.f.write("Kopie von A.pdf", kCompressed());
        const std::string inbox = d.f.path("inbox");
        if (madeAnew) {
            std::filesystem::rename(inbox, inbox + " alt");
            std::filesystem::create_directory(inbox);
        }
        std::filesystem::copy_file(d.destinations.back(), d.source);
    }

    // The user (or a sync tool) puts the compressed copy in the PDF's place.
    void compressedIntoThePlace() const {
        const std::string saved = d.f.path("inbox/.ersetzt");
        std::filesystem::copy_file(compressedSpare, saved);
        std::filesystem::rename(saved, d.source);
    }
};

}  // namespace

// A compressed copy is not the document: standing in the PDF's place at any
// call of an undo, up to the look right after the moved PDF went, it never
// lets the original go. The original's bytes are in a visible file when the
// undo is over, whatever the inbox folder is. (Once the original went while
// it stood in its place, what the user puts there is the user's doing.)
TEST(DocumentOnDisk, ACompressedCopyInThePlaceNeverLetsTheOriginalGo) {
    for (const int folders : {2, 3})
    for (const bool madeAnew : {false, true}) {
        // The call of a clean undo that unlinks the moved PDF, and the sync
        // of its folder after it, before the look at the place.
        std::size_t moments = 0;
        {
            CompressedAndMoved clean(folders, madeAnew);
            const std::string movedQuarantine = undoQuarantineURL(clean.d.steps().back()).path();
            const support::testing::ActionAtCall counting;
            {
                const support::ScopedSystemCalls scope(counting);
                ASSERT_EQ(clean.d.f.filer.undo(clean.d.id()).state, FilingOperationState::undone);
            }
            for (std::size_t index = 0; index < counting.calls().size(); ++index)
                if (counting.calls()[index].name == "unlinkAt" && counting.calls()[index].path == movedQuarantine)
                    moments = index + 2;
            ASSERT_GT(moments, 0u);
        }
        for (std::size_t at = 1; at <= moments; ++at) {
            SCOPED_TRACE(std::to_string(folders) + " folders" + (madeAnew ? ", inbox made anew" : "") +
                         ", compressed copy put in place at call " + std::to_string(at));
            CompressedAndMoved run(folders, madeAnew);
            const support::testing::ActionAtCall calls(at, [&] { run.compressedIntoThePlace(); });
            {
                const support::ScopedSystemCalls scope(calls);
                run.d.f.filer.undo(run.d.id());
            }
            EXPECT_FALSE(visibleFilesHolding(run.d.f.folder.path(), kDocument()).empty());
        }
    }
}

// The same after an undo was stopped once the moved PDF lay in its undo
// quarantine, the user then changing the PDF's place: a compressed copy put
// there keeps the original, and so does a place emptied in an inbox made
// anew, whose refusal names the moved PDF, back under its name, rather than
// a compressed copy. Doing what each refusal says ends the undo with the
// original back.
TEST(DocumentOnDisk, AfterAKillAtTheMovedPDFsQuarantineTheOriginalIsKeptAndNamed) {
    enum class Change { compressedIntoThePlace, pdfRemoved };
    for (const int folders : {2, 3})
    for (const bool madeAnew : {false, true})
    for (const Change change : {Change::compressedIntoThePlace, Change::pdfRemoved}) {
        SCOPED_TRACE(std::to_string(folders) + " folders" + (madeAnew ? ", inbox made anew" : "") +
                     (change == Change::pdfRemoved ? ", the PDF removed" : ", the compressed copy put in place"));
        CompressedAndMoved run(folders, madeAnew);
        SeveralFolders& d = run.d;
        const support::UUID moveStep = d.steps().back().id;
        d.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
            if (point.kind == FilingCrashPoint::Kind::afterUndoQuarantine && point.stepID == moveStep)
                throw std::runtime_error("killed");
        };
        d.f.filer.undo(d.id());
        d.f.filer.crashInjector = nullptr;
        ASSERT_TRUE(exists(undoQuarantineURL(d.steps().back()).path()));

        if (change == Change::compressedIntoThePlace) {
            run.compressedIntoThePlace();
            const FilingResult refused = d.f.filer.undo(d.id());
            EXPECT_EQ(refused.state, FilingOperationState::blocked);
            EXPECT_FALSE(visibleFilesHolding(d.f.folder.path(), kDocument()).empty());
            std::filesystem::rename(d.source, d.f.path("komprimiert im Eingang.pdf"));
        } else {
            std::filesystem::remove(d.source);
        }
        for (int round = 0; round < 3; ++round) {
            const FilingResult next = d.f.filer.undo(d.id());
            if (next.state == FilingOperationState::undone) break;
            // An inbox made anew asks for the PDF by hand, naming it.
            std::optional<std::string> named;
            try {
                std::rethrow_exception(next.cause);
            } catch (const FilingError& error) {
                if (error.destinationURL()) named = error.destinationURL()->path();
            } catch (...) {
            }
            ASSERT_TRUE(named) << next.failure.value_or("");
            ASSERT_TRUE(support::testing::readFile(*named) == kDocument()) << *named;
            std::filesystem::copy_file(*named, d.source);
        }
        EXPECT_EQ(d.f.journal->storedOperation(d.id())->state, FilingOperationState::undone);
        EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
    }
}

// The original gone (the user removed the moved PDF), undo writes the
// compressed copy back as the last trace of the document; a refusal after
// that (a copy edited since) leaves it in the place, where the next undo
// takes it for the document instead of asking for it to be moved away, and
// ends.
TEST(DocumentOnDisk, ACompressedCopyWrittenBackAsTheLastTraceStaysTheDocument) {
    CompressedAndMoved run(3, false);
    SeveralFolders& d = run.d;
    std::filesystem::remove(d.source);
    std::filesystem::remove(d.destinations.back());
    const std::string edited = d.destinations[1];
    support::testing::writeFile(edited, "bearbeitet");
    const FilingResult refused = d.f.filer.undo(d.id());
    ASSERT_EQ(refused.state, FilingOperationState::blocked);
    ASSERT_EQ(refused.failure, FilingError::outputChanged(url(edited)).description());
    ASSERT_TRUE(support::testing::readFile(d.source) == kCompressed());

    std::filesystem::rename(edited, d.f.path("bearbeitet.pdf"));
    const FilingResult undone = d.f.filer.undo(d.id());
    EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
    EXPECT_TRUE(support::testing::readFile(d.source) == kCompressed());
    for (const std::string& folder : d.folders) EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
}
