#pragma once
// An in-memory rename journal whose calls can be made to fail one by one,
// for tests of code that journals renames. A failing call throws before it
// changes anything, as a real journal's failed write leaves it unchanged.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "file_renaming/rename_journal_storage.hpp"
#include "support/error.hpp"

namespace file_renaming::testing {

enum class JournalCall { exclusiveAccess, load, append, update, remove };

class FakeRenameJournal : public RenameJournalStorage {
public:
    // The journal's contents, in journal order; tests may set and read them.
    std::vector<RenameJournalEntry> stored;

    // The n-th call (1-based, counted over the journal's life) of that kind
    // throws `error`. An exclusiveAccess fault fails the lock: body never runs.
    void failCall(JournalCall call, int nth, support::Error error = support::posixError(EIO)) {
        faults_.push_back({call, nth, nth, std::move(error)});
    }
    // Every call of that kind from the n-th on throws `error`.
    void failCallsFrom(JournalCall call, int nth, support::Error error = support::posixError(EIO)) {
        faults_.push_back({call, nth, INT_MAX, std::move(error)});
    }

    // Runs before every call, failing or not, with the call's number among
    // calls of its kind: lets a test change the disk at an exact moment.
    std::function<void(JournalCall call, int number)> beforeCall;

    int callCount(JournalCall call) const {
        auto found = counts_.find(call);
        return found == counts_.end() ? 0 : found->second;
    }
    // Every call in order, failed ones included.
    const std::vector<JournalCall>& calls() const { return calls_; }
    // Reads and writes made without holding the exclusive access.
    int callsOutsideExclusiveAccess() const { return outside_; }

    std::vector<RenameJournalEntry> load() override {
        enter(JournalCall::load);
        return stored;
    }
    void append(const RenameJournalEntry& entry) override {
        enter(JournalCall::append);
        stored.push_back(entry);
    }
    void update(const RenameJournalEntry& entry) override {
        enter(JournalCall::update);
        auto found = find(entry.id);
        if (found == stored.end()) throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
        *found = entry;
    }
    void remove(const support::UUID& id) override {
        enter(JournalCall::remove);
        std::erase_if(stored, [&](const RenameJournalEntry& e) { return e.id == id; });
    }

    // The stored entry with that id; throws when there is none.
    const RenameJournalEntry& entry(const support::UUID& id) const {
        auto found = std::find_if(stored.begin(), stored.end(),
                                  [&](const RenameJournalEntry& e) { return e.id == id; });
        if (found == stored.end()) throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
        return *found;
    }

protected:
    void runExclusively(const std::function<void()>& body) override {
        std::lock_guard lock(mutex_);
        enter(JournalCall::exclusiveAccess);
        ++depth_;
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{depth_};
        body();
    }

private:
    struct Fault {
        JournalCall call;
        int first;
        int last;
        support::Error error;
    };

    void enter(JournalCall call) {
        calls_.push_back(call);
        const int number = ++counts_[call];
        if (call != JournalCall::exclusiveAccess && depth_ == 0) ++outside_;
        if (beforeCall) beforeCall(call, number);
        for (const auto& fault : faults_)
            if (fault.call == call && number >= fault.first && number <= fault.last) throw fault.error;
    }

    std::vector<RenameJournalEntry>::iterator find(const support::UUID& id) {
        return std::find_if(stored.begin(), stored.end(),
                            [&](const RenameJournalEntry& e) { return e.id == id; });
    }

    std::recursive_mutex mutex_;
    int depth_ = 0;
    int outside_ = 0;
    std::vector<Fault> faults_;
    std::map<JournalCall, int> counts_;
    std::vector<JournalCall> calls_;
};

}  // namespace file_renaming::testing
