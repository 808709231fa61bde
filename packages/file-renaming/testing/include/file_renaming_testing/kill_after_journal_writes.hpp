#pragma once
// Wraps a rename journal and kills the process with SIGKILL at a chosen
// journal write, for crash tests that run a rename batch in a child process
// and recover in the parent.
#include <csignal>
#include <functional>

#include "file_renaming/rename_journal_storage.hpp"

namespace file_renaming::testing {

class KillAfterJournalWrites : public RenameJournalStorage {
public:
    // Before: the n-th write (append, update or remove) never happens.
    // After: it happens, and nothing after it.
    enum class Moment { beforeWrite, afterWrite };

    KillAfterJournalWrites(RenameJournalStorage& inner, int nthWrite, Moment moment)
        : inner_(inner), nthWrite_(nthWrite), moment_(moment) {}

    int writes() const { return writes_; }

    std::vector<RenameJournalEntry> load() override { return inner_.load(); }
    void append(const RenameJournalEntry& entry) override {
        write([&] { inner_.append(entry); });
    }
    void update(const RenameJournalEntry& entry) override {
        write([&] { inner_.update(entry); });
    }
    void remove(const support::UUID& id) override {
        write([&] { inner_.remove(id); });
    }

protected:
    void runExclusively(const std::function<void()>& body) override {
        inner_.withExclusiveAccess(body);
    }

private:
    void write(const std::function<void()>& operation) {
        const bool last = ++writes_ == nthWrite_;
        if (last && moment_ == Moment::beforeWrite) std::raise(SIGKILL);
        operation();
        if (last && moment_ == Moment::afterWrite) std::raise(SIGKILL);
    }

    RenameJournalStorage& inner_;
    int nthWrite_;
    Moment moment_;
    int writes_ = 0;
};

}  // namespace file_renaming::testing
