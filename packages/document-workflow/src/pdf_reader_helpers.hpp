#pragma once
// The running reader helpers of this process: starting one, ending one, and
// keeping one that answered for the next document.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "document_workflow/pdf_reader_process.hpp"
#include "support/unique_fd.hpp"

namespace document_workflow::detail {

class ReaderHelper {
public:
    // Starts the program with its limits, its end of a new socket as its
    // only descriptor besides /dev/null and stderr, default signal actions
    // and no blocked signals. Throws PDFReaderError unavailable.
    static std::unique_ptr<ReaderHelper> start(const PDFReaderSetup& setup);
    // Kills and reaps a helper that still runs.
    ~ReaderHelper();
    ReaderHelper(const ReaderHelper&) = delete;
    ReaderHelper& operator=(const ReaderHelper&) = delete;

    int channel() const noexcept { return channel_.get(); }
    // Readable when the helper has exited.
    int exitNotice() const noexcept { return exitNotice_.get(); }
    bool hasRead() const noexcept { return hasRead_; }
    void markRead() noexcept { hasRead_ = true; }
    // Whether this object ended the helper with SIGKILL.
    bool killedHere() const noexcept { return killedHere_; }

    // Whether the helper is idle as it should be between documents: it has
    // written nothing more and has not closed its end.
    bool waitsQuietly() const;

    // The wait status once the helper is gone: killed at once, or, when
    // retired, given its channel's end of file and a moment to exit.
    int kill();
    int retire();
    // Waits up to `patience` for the helper to end by itself, then kills it.
    int reap(std::chrono::milliseconds patience);

private:
    ReaderHelper() = default;

    pid_t pid_ = -1;
    support::UniqueFd channel_;
    support::UniqueFd exitNotice_;
    bool reaped_ = false;
    int status_ = 0;
    bool hasRead_ = false;
    bool killedHere_ = false;
};

// One helper kept between readings, started with the current setup. A kept
// helper that ends (idle, or killed from outside) is reaped at once by a
// thread of the pool's own, so that it never lingers as a zombie until the
// next reading.
class ReaderHelperPool {
public:
    static ReaderHelperPool& shared();

    struct Lease {
        std::unique_ptr<ReaderHelper> helper;
        PDFReaderSetup setup;
        unsigned generation = 0;
    };
    // The kept helper when it still waits quietly, else a new one. Throws
    // PDFReaderError unavailable.
    Lease take();
    // Keeps a helper that answered, when the setup allows it, it was
    // started with the current setup and no other helper is kept already;
    // retires it otherwise.
    void giveBack(Lease lease);

    void configure(PDFReaderSetup setup);
    PDFReaderSetup setup();

private:
    // Under lock_: the kept helper is another one (or none) from now on.
    void keptChanged();
    // The reaper's loop: waits for the kept helper's end or for a change
    // of the kept helper, and reaps a kept helper that ended.
    void reapKeptHelpers();

    std::mutex lock_;
    PDFReaderSetup setup_;
    unsigned generation_ = 0;
    std::unique_ptr<ReaderHelper> kept_;
    // Counts the changes of kept_; the reaper acts only on the helper it
    // watched.
    unsigned keptChanges_ = 0;
    // Wakes the reaper; it starts with the first helper kept.
    support::UniqueFd wakeReaper_;
    bool reaping_ = false;
};

}  // namespace document_workflow::detail
