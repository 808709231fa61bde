// The PDF in the inbox cut short by a real power cut after a filing that
// only copied it, and the files of the user's that look like it. A PDF its
// writer never synced (or synced only its first part) loses on disk what
// the writer did not sync: the very file stays, holding its first bytes,
// its times no later than the filing saw them. Undo writes the document
// back over it from a filed copy. A new file that got the PDF's inode
// number, or the PDF rewritten in place, is the user's whatever its times
// say: undo refuses with the place taken. The inbox and the folders filed
// into lie on ext4 images on loop devices, with birth times (256-byte
// inodes) and without (128-byte inodes), with the inode generations ext4
// keeps and as on a file system that keeps none, mounted again under the
// same device number or another; the library lies outside the image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document_filing/filing_error.hpp"
#include "document_filing/filing_plan.hpp"
#include "document_filing/filing_result.hpp"
#include "hidden_filing_files.hpp"
#include "library_filer.hpp"
#include "power_cut_disk.hpp"
#include "scene_attempts.hpp"
#include "support/error.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/files.hpp"
#include "support_testing/system_calls.hpp"

namespace crash_safety {
namespace {

using document_filing::FilingError;
using document_filing::FilingOperationState;
using document_filing::FilingPlan;
using document_filing::FilingResult;
namespace fs = std::filesystem;

// The medium the inbox lies on.
struct Medium {
    int inodeSize;       // 0: ext4's own (256 bytes, birth times kept); 128: none kept
    bool generations;    // false: as a file system that keeps no inode generation
    bool anotherDevice;  // mounted again after the cut under another device number
};

std::string describe(const Medium& medium) {
    return std::string(medium.inodeSize == 128 ? "128-byte inodes" : "256-byte inodes") +
           (medium.generations ? ", generations kept" : ", no generations") +
           (medium.anotherDevice ? ", back under another device number" : "");
}

std::vector<Medium> everyMedium() {
    std::vector<Medium> media;
    for (const int inodeSize : {0, 128})
        for (const bool generations : {true, false})
            for (const bool anotherDevice : {false, true}) media.push_back({inodeSize, generations, anotherDevice});
    return media;
}

std::optional<struct stat> statOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

bool holdsTheDocument(const std::string& path) { return support::testing::readFile(path) == kDocument(); }

// A copy-only filing into A and B (and C, with three folders) of the PDF
// its writer never synced (or synced only its first `syncedFirst` bytes
// of), and the power cut right after; the scene as the cut left it.
struct CutShortScene {
    PowerCutDisk d;
    int folders;
    FilingPlan plan;
    LibraryFiler library{d.run.path()};
    // What the power cut left of the PDF.
    std::string part;

    CutShortScene(int inodeSize, std::size_t syncedFirst, int folders)
        : d(inodeSize, syncedFirst), folders(folders), plan(d.plan(folders, false)) {}

    // The folders filed into, by letter.
    std::vector<char> filedInto() const {
        std::vector<char> letters;
        for (int index = 0; index < folders; ++index) letters.push_back(static_cast<char>('A' + index));
        return letters;
    }
};

// The medium, the bytes of the PDF its writer synced, the folders filed
// into, and whether the image comes back under another device number.
struct Cut {
    int inodeSize = 0;
    std::size_t syncedFirst = 70000;
    int folders = 2;
    bool anotherDevice = false;
};

// Sets up the scene, files, cuts the power and mounts the image again,
// until the cut leaves the PDF cut short to what its writer synced: the
// kernel may have written it back before the cut, on a busy machine. Sets
// `formed` where it formed; otherwise the scene is in `unformed`, or the
// test is skipped where the medium cannot be set up here, or failed where
// the filing failed.
void formCutShortScene(std::unique_ptr<CutShortScene>& formed, const Cut& cut, const std::string& name,
                       UnformedScenes& unformed) {
    for (SceneAttempts attempts(name, unformed); attempts.another();) {
        auto s = std::make_unique<CutShortScene>(cut.inodeSize, cut.syncedFirst, cut.folders);
        if (!s->d.notSetUp().empty()) GTEST_SKIP() << "scene not formed: " << name << ": " << s->d.notSetUp();
        const FilingResult filed = s->library.execute(s->plan);
        ASSERT_EQ(filed.state, FilingOperationState::completed) << filed.failure.value_or("");
        const dev_t before = statOf(s->d.disk)->st_dev;
        if (const std::string failure = s->d.volume.cutPowerAndMountAgain(cut.anotherDevice); !failure.empty())
            GTEST_SKIP() << "scene not formed: " << name << ": " << failure;
        if (cut.anotherDevice && statOf(s->d.disk)->st_dev == before)
            GTEST_SKIP() << "scene not formed: " << name << ": the image came back under the same device number";
        ASSERT_TRUE(statOf(s->d.document)) << "the power cut took the PDF's name";
        s->part = support::testing::readFile(s->d.document);
        if (s->part.size() != cut.syncedFirst) {
            attempts.notFormed(s->part.size() == kDocument().size()
                                   ? std::string("the power cut left the PDF whole")
                                   : "the power cut left " + std::to_string(s->part.size()) +
                                         " bytes of the PDF, not the " + std::to_string(cut.syncedFirst) +
                                         " its writer synced");
            continue;
        }
        ASSERT_EQ(s->part, kDocument().substr(0, s->part.size()));
        for (const char folder : s->filedInto()) ASSERT_TRUE(holdsTheDocument(s->d.in(folder))) << s->d.in(folder);
        formed = std::move(s);
    }
}

// The undo ended with the document whole in its place, on disk, and
// nothing of the filing left.
void expectPutBackWhole(CutShortScene& s, const FilingResult& undone) {
    EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
    EXPECT_TRUE(undone.documentInPlace);
    EXPECT_TRUE(holdsTheDocument(s.d.document));
    for (const char folder : s.filedInto()) EXPECT_TRUE(fs::is_empty(s.d.disk + "/" + std::string(1, folder)));
    EXPECT_EQ(hiddenFilingFiles(s.d.disk), std::vector<std::string>{});
    ASSERT_EQ(s.d.volume.cutPowerAndMountAgain(), "");
    EXPECT_TRUE(holdsTheDocument(s.d.document)) << "after another power cut";
}

// The PDF a power cut left empty (filed into two folders) or cut short to
// the part its writer synced (filed into three) is the very file the
// filing recorded, untouched since: undo puts the document back over it,
// whole and on disk, on every medium.
TEST(CutShortDocument, APdfAPowerCutLeftCutShortIsPutBackWholeByUndo) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    const support::testing::KeepsNoGeneration noGeneration;
    UnformedScenes unformed;
    for (const Medium& medium : everyMedium())
        for (const std::size_t syncedFirst : {std::size_t{0}, std::size_t{70000}}) {
            const int folders = syncedFirst == 0 ? 2 : 3;
            const std::string scene = describe(medium) + ", " + std::to_string(syncedFirst) +
                                      " bytes synced by the writer, " + std::to_string(folders) + " folders";
            SCOPED_TRACE(scene);
            std::optional<support::ScopedSystemCalls> scope;
            if (!medium.generations) scope.emplace(noGeneration);
            std::unique_ptr<CutShortScene> formed;
            formCutShortScene(formed, {medium.inodeSize, syncedFirst, folders, medium.anotherDevice}, scene, unformed);
            if (HasFatalFailure() || IsSkipped()) return;
            if (!formed) continue;
            CutShortScene& s = *formed;

            expectPutBackWhole(s, s.library.undo(s.plan.id()));
        }
    if (!unformed.empty()) GTEST_SKIP() << unformed.message();
}

// While the document is written back over its part (once the file written
// back is synced, or right at the exchange), another file takes the place
// (next month's scan): the check before the exchange, or the one after it,
// meets that file, not the part, an exchange is undone, and the file
// stays, named, and so do the copies. Or a writer writes to the part
// meanwhile (the same bytes, as an editor saves them): the part is the
// user's now; it stays in its place.
TEST(CutShortDocument, WhatTheUserDoesToThePlaceWhileTheDocumentIsPutBackStays) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    // When the file written back is synced, before it goes in place, or
    // right before the exchange that puts it there.
    class WhileWrittenBack : public support::SystemCalls {
    public:
        WhileWrittenBack(std::string place, bool takeThePlace, bool atTheExchange)
            : place_(std::move(place)), take_(takeThePlace), atTheExchange_(atTheExchange) {}
        int fsync(int fd) const override {
            if (!atTheExchange_ && support::testing::pathAt(fd, ".").find(".filing-restore") != std::string::npos)
                act();
            return SystemCalls::fsync(fd);
        }
        int renameExchangeAt(int firstFolder, const char* first, int secondFolder, const char* second) const override {
            if (atTheExchange_) act();
            return SystemCalls::renameExchangeAt(firstFolder, first, secondFolder, second);
        }
        static std::string nextScan() { return support::testing::randomBytes(150000, 99); }
        mutable bool done = false;

    private:
        void act() const {
            if (done) return;
            done = true;
            if (take_) {
                fs::remove(place_);
                support::testing::writeFile(place_, nextScan());
            } else {
                const support::UniqueFd part(::open(place_.c_str(), O_RDWR | O_CLOEXEC));
                char first = 0;
                if (!part || ::pread(part.get(), &first, 1, 0) != 1 || ::pwrite(part.get(), &first, 1, 0) != 1)
                    ADD_FAILURE() << "cannot write to " << place_;
            }
        }
        std::string place_;
        bool take_;
        bool atTheExchange_;
    };
    UnformedScenes unformed;
    for (const bool atTheExchange : {false, true})
        for (const bool takeThePlace : {true, false}) {
            const std::string scene =
                std::string(takeThePlace ? "another file takes the place" : "a writer writes to the part") +
                (atTheExchange ? " right before the exchange" : " once the write-back is synced");
            SCOPED_TRACE(scene);
            std::unique_ptr<CutShortScene> formed;
            formCutShortScene(formed, {}, scene, unformed);
            if (HasFatalFailure() || IsSkipped()) return;
            if (!formed) continue;
            CutShortScene& s = *formed;
            const WhileWrittenBack calls(s.d.document, takeThePlace, atTheExchange);
            FilingResult refused;
            {
                const support::ScopedSystemCalls scope(calls);
                refused = s.library.undo(s.plan.id());
            }
            EXPECT_TRUE(calls.done);
            EXPECT_EQ(refused.state, FilingOperationState::blocked);
            EXPECT_EQ(refused.failure, FilingError::documentPlaceTaken(url(s.d.document)).description());
            EXPECT_TRUE(support::testing::readFile(s.d.document) ==
                        (takeThePlace ? WhileWrittenBack::nextScan() : s.part));
            for (const char folder : s.filedInto()) EXPECT_TRUE(holdsTheDocument(s.d.in(folder))) << s.d.in(folder);
            EXPECT_EQ(hiddenFilingFiles(s.d.disk), std::vector<std::string>{});
        }
    if (!unformed.empty()) GTEST_SKIP() << unformed.message();
}

// When another program rewrites the part in the document's place while
// undo puts the document back over it: once the write-back file is synced
// (before the part is proven again), or right before the exchange itself.
enum class RewriteMoment { never, writeBackSynced, exchange };

// What the program writes: the part's own bytes again, or the document's
// first 9 (a PDF's header), its modification time set back to what the
// power cut left or an hour before that; into the part, or into a new file
// under its name once the part is removed (ext4 gives it the part's inode
// number: only the generation tells them apart).
struct Rewrite {
    RewriteMoment at;
    std::size_t first;  // kWholePart: as many as the part holds
    bool anHourBehind;
    bool asANewFile;
};
constexpr std::size_t kWholePart = 0;

std::string describe(const Rewrite& rewrite) {
    if (rewrite.at == RewriteMoment::never) return "nobody writes to the part";
    return std::string("rewritten ") +
           (rewrite.at == RewriteMoment::exchange ? "right before the exchange" : "once the write-back is synced") +
           " with " +
           (rewrite.first == kWholePart ? "the part's own bytes" : std::to_string(rewrite.first) + " first bytes") +
           ", its time " + (rewrite.anHourBehind ? "an hour behind" : "set back") +
           (rewrite.asANewFile ? ", as a new file" : "");
}

// Opens the part in the document's place at that moment and empties it
// (or removes it and makes a new file there), writes the first bytes and
// sets the modification time, and keeps the file open for the writer to
// write on; everything else is the system's.
class RewriteThePart : public support::SystemCalls {
public:
    RewriteThePart(Rewrite rewrite, std::string place, std::string bytes, struct timespec modified)
        : rewrite_(rewrite), place_(std::move(place)), bytes_(std::move(bytes)), modified_(modified) {}
    int fsync(int fd) const override {
        if (rewrite_.at == RewriteMoment::writeBackSynced &&
            support::testing::pathAt(fd, ".").find(".filing-restore") != std::string::npos)
            rewrite();
        return SystemCalls::fsync(fd);
    }
    int renameExchangeAt(int firstFolder, const char* first, int secondFolder, const char* second) const override {
        if (rewrite_.at == RewriteMoment::exchange) rewrite();
        return SystemCalls::renameExchangeAt(firstFolder, first, secondFolder, second);
    }
    // The writer's descriptor, once it has written, for it to write on.
    support::UniqueFd takeWriter() { return std::move(writer_); }

private:
    void rewrite() const {
        if (writer_) return;
        struct stat part {};
        if (::lstat(place_.c_str(), &part) != 0 || (rewrite_.asANewFile && ::unlink(place_.c_str()) != 0))
            ADD_FAILURE() << "cannot look at or remove " << place_ << ": " << std::strerror(errno);
        writer_ = support::UniqueFd(
            ::open(place_.c_str(), O_WRONLY | O_CLOEXEC | (rewrite_.asANewFile ? O_CREAT | O_EXCL : O_TRUNC), 0644));
        struct stat written {};
        if (!writer_ || ::fstat(writer_.get(), &written) != 0 || written.st_ino != part.st_ino)
            ADD_FAILURE() << "ext4 gave the new file another number";
        struct timespec set[2] = {{0, UTIME_OMIT}, modified_};
        if (rewrite_.anHourBehind) set[1].tv_sec -= 3600;
        if (!writer_ || ::write(writer_.get(), bytes_.data(), bytes_.size()) != static_cast<ssize_t>(bytes_.size()) ||
            ::futimens(writer_.get(), set) != 0)
            ADD_FAILURE() << "cannot rewrite " << place_ << ": " << std::strerror(errno);
    }
    Rewrite rewrite_;
    std::string place_;
    std::string bytes_;
    struct timespec modified_;
    mutable support::UniqueFd writer_;
};

// Waits until the clock the file system stamps its times with has moved
// on to the next second.
void waitForTheNextSecond() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const time_t start = now.tv_sec;
    while (now.tv_sec == start) {
        ::usleep(10000);
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    }
}

// After a power cut left the PDF cut short, a program rewrites that very
// file in place while undo puts the document back over it: the same inode,
// holding nothing but the document's first bytes, its modification time
// set back, only its change time (set by the exchange too), its size or
// its modification time telling it from the part; or a new file under its
// name, its inode number and all else the part's but the generation. It
// is the user's: undo refuses with the place taken, the writer finishes
// into the file at the document's name, and the filed PDF stays whole.
// Left alone, the part is put back whole, the exchange watched the same
// way.
TEST(CutShortDocument, APartRewrittenInPlaceWithItsTimeSetBackStays) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    const std::vector<Rewrite> rewrites = {
        {RewriteMoment::never, 0, false, false},
        {RewriteMoment::exchange, 9, false, false},
        {RewriteMoment::exchange, kWholePart, true, false},
        {RewriteMoment::exchange, kWholePart, false, true},
        {RewriteMoment::writeBackSynced, 9, false, false},
        {RewriteMoment::writeBackSynced, kWholePart, false, false},
    };
    UnformedScenes unformed;
    for (const int inodeSize : {0, 128})
        for (const Rewrite& rewrite : rewrites) {
            const std::string scene =
                std::string(inodeSize == 128 ? "128" : "256") + "-byte inodes, " + describe(rewrite);
            SCOPED_TRACE(scene);
            std::unique_ptr<CutShortScene> formed;
            formCutShortScene(formed, {.inodeSize = inodeSize}, scene, unformed);
            if (HasFatalFailure() || IsSkipped()) return;
            if (!formed) continue;
            CutShortScene& s = *formed;
            // The rewrite's change time lies after the record's, also where
            // 128-byte inodes keep times in whole seconds: the next second
            // is waited for, not left to how long the restart took.
            waitForTheNextSecond();
            const std::size_t first = rewrite.first == kWholePart ? s.part.size() : rewrite.first;
            const std::string invoice = kDocument().substr(0, first) + support::testing::randomBytes(90000, 23);
            RewriteThePart calls(rewrite, s.d.document, invoice.substr(0, first),
                                       statOf(s.d.document)->st_mtim);
            FilingResult undone;
            {
                const support::ScopedSystemCalls scope(calls);
                undone = s.library.undo(s.plan.id());
            }
            if (rewrite.at == RewriteMoment::never) {
                expectPutBackWhole(s, undone);
                continue;
            }
            support::UniqueFd writer = calls.takeWriter();
            ASSERT_TRUE(writer) << "the part was never rewritten";
            EXPECT_EQ(undone.state, FilingOperationState::blocked);
            EXPECT_EQ(undone.failure, FilingError::documentPlaceTaken(url(s.d.document)).description());
            const std::string_view rest = std::string_view(invoice).substr(first);
            ASSERT_EQ(::write(writer.get(), rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
            writer.reset();
            EXPECT_TRUE(support::testing::readFile(s.d.document) == invoice) << "the writer's file is not whole";
            for (const char folder : s.filedInto()) EXPECT_TRUE(holdsTheDocument(s.d.in(folder))) << s.d.in(folder);
            EXPECT_EQ(hiddenFilingFiles(s.d.disk), std::vector<std::string>{});
        }
    if (!unformed.empty()) GTEST_SKIP() << unformed.message();
}

// Stops the process (SIGKILL) right before its `at`-th system call once the
// document's write-back file is synced, the last call before the exchange
// that puts it over the part, that sync counted first; with `cut`, the
// power fails there too (the file system on `disk` shut down first).
class StopAroundTheExchange : public support::SystemCalls {
public:
    StopAroundTheExchange(int at, bool cut, std::string disk) : at_(at), cut_(cut), disk_(std::move(disk)) {}
    int openAt(int folder, const char* path, int flags, unsigned mode) const override {
        stop();
        return SystemCalls::openAt(folder, path, flags, mode);
    }
    int statAt(int folder, const char* path, struct stat& status, int flags) const override {
        stop();
        return SystemCalls::statAt(folder, path, status, flags);
    }
    int fsync(int fd) const override {
        if (!counting_ && support::testing::pathAt(fd, ".").find(".filing-restore") != std::string::npos)
            counting_ = true;
        stop();
        return SystemCalls::fsync(fd);
    }
    ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) const override {
        stop();
        return SystemCalls::pread(fd, buffer, size, offset);
    }
    int renameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to) const override {
        stop();
        return SystemCalls::renameNoReplaceAt(fromFolder, from, toFolder, to);
    }
    int unlinkAt(int folder, const char* path, int flags) const override {
        stop();
        return SystemCalls::unlinkAt(folder, path, flags);
    }
    int inodeGeneration(int fd, std::uint32_t& generation) const override {
        stop();
        return SystemCalls::inodeGeneration(fd, generation);
    }

private:
    void stop() const {
        if (!counting_ || ++calls_ < at_) return;
        if (cut_) shutDownAsAPowerCut(disk_);
        ::raise(SIGKILL);
    }
    int at_;
    bool cut_;
    std::string disk_;
    mutable bool counting_ = false;
    mutable int calls_ = 0;
};

// The undo that puts the document back over the part a power cut left,
// after a filing into three folders, is killed, or the power fails, at
// each system call from the write-back's sync through the exchange, the
// part's removal and each copy's removal to the syncs after them.
// The next undo ends it, with the document whole in its place and on disk,
// and nothing of the filing left.
TEST(CutShortDocument, AnUndoStoppedAroundTheExchangeEndsWithTheDocumentWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    UnformedScenes unformed;
    for (const bool cut : {false, true}) {
        bool reachedTheEnd = false;
        for (int at = 1; at <= 150 && !reachedTheEnd; ++at) {
            const std::string scene = std::string(cut ? "power cut" : "killed") + " at call " + std::to_string(at);
            SCOPED_TRACE(scene);
            std::unique_ptr<CutShortScene> formed;
            formCutShortScene(formed, {.folders = 3}, scene, unformed);
            if (HasFatalFailure() || IsSkipped()) return;
            if (!formed) continue;
            CutShortScene& s = *formed;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0) << std::strerror(errno);
            if (child == 0) {
                const StopAroundTheExchange stop(at, cut, s.d.disk);
                const support::ScopedSystemCalls scope(stop);
                const FilingResult result = s.library.undo(s.plan.id());
                ::_exit(result.state == FilingOperationState::undone ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (WIFEXITED(status)) {
                // The undo ran to its end before that call.
                EXPECT_EQ(WEXITSTATUS(status), 0);
                reachedTheEnd = true;
                expectPutBackWhole(s, s.library.undo(s.plan.id()));
                continue;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            if (cut) {
                ASSERT_EQ(s.d.volume.cutPowerAndMountAgain(), "");
            }
            expectPutBackWhole(s, s.library.undo(s.plan.id()));
        }
        EXPECT_TRUE(reachedTheEnd) << "the undo never ran to its end";
    }
    if (!unformed.empty()) GTEST_SKIP() << unformed.message();
}

// The opens and reads undo makes of the files it proves the part by (the
// part in the document's place, the file written back to be exchanged with
// it, a filed copy), and the exchange, in their order. A run with nothing
// failing records them; a later run of the same scene fails the one at
// `failAt` (counted from 1 among them), once, as a failing disk fails it.
class ProvingCalls : public support::SystemCalls {
public:
    enum class Call { open, read, exchange };
    enum class File { part, writtenBack, copy, none };
    struct Made {
        Call call;
        File file;
    };

    ProvingCalls(const CutShortScene& s, std::size_t failAt = 0) : document_(s.d.document), failAt_(failAt) {
        for (const char folder : s.filedInto()) copies_.push_back(s.d.in(folder));
    }
    int openAt(int folder, const char* path, int flags, unsigned mode) const override {
        if (fails(Call::open, fileAt(support::testing::pathAt(folder, path)))) return -1;
        return SystemCalls::openAt(folder, path, flags, mode);
    }
    ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) const override {
        if (fails(Call::read, fileAt(support::testing::pathAt(fd, ".")))) return -1;
        return SystemCalls::pread(fd, buffer, size, offset);
    }
    int renameExchangeAt(int firstFolder, const char* first, int secondFolder, const char* second) const override {
        fails(Call::exchange, File::none);
        return SystemCalls::renameExchangeAt(firstFolder, first, secondFolder, second);
    }
    const std::vector<Made>& made() const { return made_; }
    bool failed() const { return failed_; }

private:
    File fileAt(std::string path) const {
        if (path.ends_with("/.")) path.resize(path.size() - 2);
        if (path == document_) return File::part;
        if (path.find(".filing-restore") != std::string::npos) return File::writtenBack;
        if (std::find(copies_.begin(), copies_.end(), path) != copies_.end()) return File::copy;
        return File::none;
    }
    // Records the call; true, with errno set, where it is the one to fail.
    bool fails(Call call, File file) const {
        if (call != Call::exchange && file == File::none) return false;
        made_.push_back({call, file});
        if (made_.size() != failAt_) return false;
        failed_ = true;
        errno = EIO;
        return true;
    }
    std::string document_;
    std::vector<std::string> copies_;
    std::size_t failAt_;
    mutable std::vector<Made> made_;
    mutable bool failed_ = false;
};

// A record of the proof's calls; a position in it counts from 1, and 0 is
// none.
using ProvingRecord = std::vector<ProvingCalls::Made>;

// The first call of its kind after position `after` (of any file, with
// File::none).
std::size_t firstOf(const ProvingRecord& made, ProvingCalls::Call call, ProvingCalls::File file,
                    std::size_t after = 0) {
    for (std::size_t index = after; index < made.size(); ++index)
        if (made[index].call == call && (file == ProvingCalls::File::none || made[index].file == file))
            return index + 1;
    return 0;
}
// The last call of its kind before position `end`.
std::size_t lastBefore(const ProvingRecord& made, ProvingCalls::Call call, ProvingCalls::File file,
                       std::size_t end) {
    for (std::size_t position = end; position-- > 1;)
        if (made[position - 1].call == call && made[position - 1].file == file) return position;
    return 0;
}
// At the look that finds the part: before the file written back is first
// opened (to be written).
std::size_t atTheLook(const ProvingRecord& made, ProvingCalls::Call call, ProvingCalls::File file) {
    return lastBefore(made, call, file, firstOf(made, ProvingCalls::Call::open, ProvingCalls::File::writtenBack));
}
// At the check right before the exchange.
std::size_t beforeTheExchange(const ProvingRecord& made, ProvingCalls::Call call, ProvingCalls::File file) {
    return lastBefore(made, call, file, firstOf(made, ProvingCalls::Call::exchange, ProvingCalls::File::none));
}

// After a power cut left the PDF cut short, the disk fails one open or one
// read (EIO) of undo's proof that the file in the PDF's place is the part:
// at the look that finds it, or at the check right before the exchange
// that puts the document back over it. The undo stops with that error,
// never with another file said to stand in the PDF's place: nothing is
// exchanged, the part stays as it was (its change time too, so the next
// look still proves it), the copies stay, and the file written back goes.
// The next undo puts the PDF back whole. A read that fails once the
// exchange is made proves nothing: the part goes back to its place, never
// removed unproven.
TEST(CutShortDocument, AnIoErrorOfTheProofOfThePartIsAnsweredAsTheError) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    using Call = ProvingCalls::Call;
    using File = ProvingCalls::File;
    struct Failing {
        const char* what;
        std::size_t (*at)(const ProvingRecord&);
        bool afterTheExchange = false;
    };
    const std::vector<Failing> failings = {
        {"the part's open at the look", [](const ProvingRecord& made) { return atTheLook(made, Call::open, File::part); }},
        {"the part's read at the look", [](const ProvingRecord& made) { return atTheLook(made, Call::read, File::part); }},
        {"the filed copy's open at the look",
         [](const ProvingRecord& made) {
             return lastBefore(made, Call::open, File::copy, atTheLook(made, Call::open, File::part));
         }},
        {"the filed copy's read at the look", [](const ProvingRecord& made) { return atTheLook(made, Call::read, File::copy); }},
        {"the part's open before the exchange",
         [](const ProvingRecord& made) { return beforeTheExchange(made, Call::open, File::part); }},
        {"the part's read before the exchange",
         [](const ProvingRecord& made) { return beforeTheExchange(made, Call::read, File::part); }},
        {"the written-back file's open before the exchange",
         [](const ProvingRecord& made) { return beforeTheExchange(made, Call::open, File::writtenBack); }},
        {"the written-back file's read before the exchange",
         [](const ProvingRecord& made) { return beforeTheExchange(made, Call::read, File::writtenBack); }},
        {"the first read after the exchange",
         [](const ProvingRecord& made) {
             return firstOf(made, Call::read, File::none, firstOf(made, Call::exchange, File::none));
         },
         true},
    };
    // The calls of an undo that nothing disturbs, on a scene of its own.
    UnformedScenes unformed;
    ProvingRecord made;
    {
        std::unique_ptr<CutShortScene> formed;
        formCutShortScene(formed, {}, "an undo that nothing disturbs", unformed);
        if (HasFatalFailure() || IsSkipped()) return;
        if (!formed) GTEST_SKIP() << unformed.message();
        CutShortScene& s = *formed;
        const ProvingCalls recording(s);
        FilingResult undone;
        {
            const support::ScopedSystemCalls scope(recording);
            undone = s.library.undo(s.plan.id());
        }
        expectPutBackWhole(s, undone);
        made = recording.made();
        ASSERT_GT(firstOf(made, Call::exchange, File::none), 0u) << "the undo made no exchange";
    }
    for (const Failing& failing : failings) {
        SCOPED_TRACE(failing.what);
        const std::size_t at = failing.at(made);
        ASSERT_GT(at, 0u) << "no such call";
        std::unique_ptr<CutShortScene> formed;
        formCutShortScene(formed, {}, failing.what, unformed);
        if (HasFatalFailure() || IsSkipped()) return;
        if (!formed) continue;
        CutShortScene& s = *formed;
        const struct stat part = *statOf(s.d.document);
        const ProvingCalls calls(s, at);
        FilingResult stopped;
        {
            const support::ScopedSystemCalls scope(calls);
            stopped = s.library.undo(s.plan.id());
        }
        ASSERT_TRUE(calls.failed());
        EXPECT_EQ(stopped.state, FilingOperationState::blocked);
        EXPECT_EQ(stopped.failure, failing.afterTheExchange
                                       ? FilingError::documentPlaceTaken(url(s.d.document)).description()
                                       : support::posixError(EIO).description());
        const std::optional<struct stat> now = statOf(s.d.document);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->st_ino, part.st_ino);
        EXPECT_EQ(support::testing::readFile(s.d.document), s.part);
        for (const char folder : s.filedInto()) EXPECT_TRUE(holdsTheDocument(s.d.in(folder))) << s.d.in(folder);
        EXPECT_EQ(hiddenFilingFiles(s.d.disk), std::vector<std::string>{});
        if (failing.afterTheExchange) continue;
        EXPECT_EQ(now->st_ctim.tv_sec, part.st_ctim.tv_sec);
        EXPECT_EQ(now->st_ctim.tv_nsec, part.st_ctim.tv_nsec);

        expectPutBackWhole(s, s.library.undo(s.plan.id()));
    }
    if (!unformed.empty()) GTEST_SKIP() << unformed.message();
}

// How the new file's modification time stands to the record's.
enum class NewFileTime { anHourBehind, equal, afterAPdfDatedAnHourAhead };

const char* describe(NewFileTime time) {
    switch (time) {
    case NewFileTime::anHourBehind:
        return "its time an hour behind the record";
    case NewFileTime::equal:
        return "its time equal to the record's";
    case NewFileTime::afterAPdfDatedAnHourAhead:
        return "the PDF filed dated an hour ahead";
    }
    return "";
}

// After a copy-only filing into A and B the user deletes the PDF, and the
// next scan is written under its name: ext4 gives it the PDF's inode
// number. It holds nothing yet, or the 9 bytes of the header all PDFs
// share, its writer still at work, its time set as a writer or a clock may
// set it. Undo refuses with the place taken; the writer finishes into the
// file at its name, and the filed PDF stays whole in A and B. Once the
// user moves the file away, one undo ends with the PDF back whole.
TEST(CutShortDocument, ANewFileThatGotThePdfsInodeNumberIsTheUsersWhateverItsTime) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    for (const int inodeSize : {0, 128})
        for (const std::size_t first : {std::size_t{0}, std::size_t{9}})
            for (const NewFileTime time :
                 {NewFileTime::anHourBehind, NewFileTime::equal, NewFileTime::afterAPdfDatedAnHourAhead}) {
                SCOPED_TRACE(std::string(inodeSize == 128 ? "128" : "256") + "-byte inodes, " +
                             std::to_string(first) + " of the PDF's first bytes, " + describe(time));
                PowerCutDisk d(inodeSize);
                if (!d.notSetUp().empty()) GTEST_SKIP() << "scene not formed: " << d.notSetUp();
                if (time == NewFileTime::afterAPdfDatedAnHourAhead) {
                    const struct timespec ahead[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 3600, 0}};
                    ASSERT_EQ(::utimensat(AT_FDCWD, d.document.c_str(), ahead, 0), 0);
                }
                ASSERT_TRUE(d.volume.settle());
                const FilingPlan plan = d.plan(2, false);
                const LibraryFiler library(d.run.path());
                ASSERT_EQ(library.execute(plan).state, FilingOperationState::completed);
                const struct stat recorded = *statOf(d.document);
                ASSERT_TRUE(fs::remove(d.document));

                const std::string invoice = kDocument().substr(0, first) + support::testing::randomBytes(90000, 17);
                support::UniqueFd writer(::open(d.document.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
                ASSERT_TRUE(writer);
                ASSERT_EQ(statOf(d.document)->st_ino, recorded.st_ino) << "ext4 gave the new file another number";
                ASSERT_EQ(::write(writer.get(), invoice.data(), first), static_cast<ssize_t>(first));
                if (time != NewFileTime::afterAPdfDatedAnHourAhead) {
                    struct timespec set[2] = {{0, UTIME_OMIT}, recorded.st_mtim};
                    if (time == NewFileTime::anHourBehind) set[1].tv_sec -= 3600;
                    ASSERT_EQ(::futimens(writer.get(), set), 0);
                }

                const FilingResult refused = library.undo(plan.id());
                EXPECT_EQ(refused.state, FilingOperationState::blocked);
                EXPECT_EQ(refused.failure, FilingError::documentPlaceTaken(url(d.document)).description());
                const std::string_view rest = std::string_view(invoice).substr(first);
                ASSERT_EQ(::write(writer.get(), rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
                writer.reset();
                EXPECT_TRUE(support::testing::readFile(d.document) == invoice) << "the user's file is not whole";
                for (const char folder : {'A', 'B'}) EXPECT_TRUE(holdsTheDocument(d.in(folder))) << d.in(folder);

                const std::string aside = d.disk + "/Scan (beiseite).pdf";
                fs::rename(d.document, aside);
                const FilingResult undone = library.undo(plan.id());
                EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
                EXPECT_TRUE(holdsTheDocument(d.document));
                EXPECT_TRUE(support::testing::readFile(aside) == invoice);
                for (const char folder : {'A', 'B'})
                    EXPECT_TRUE(fs::is_empty(d.disk + "/" + std::string(1, folder)));
            }
}

}  // namespace
}  // namespace crash_safety
