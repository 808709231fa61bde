#pragma once
// A FilingJournal held in memory, for tests of the engine and of the
// packages that drive it. Every call is logged, and any call can be made to
// fail: the fault injector runs before the call takes effect, and a throw
// from it fails the call with nothing changed.
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "document_filing/filing_journal.hpp"
#include "support/error.hpp"

namespace document_filing::testing {

class InMemoryFilingJournal : public FilingJournal {
public:
    enum class Call { withExclusiveAccess, appendOperation, updateOperation, operation, appendStep, updateStep, steps };

    struct CallRecord {
        Call call;
        int count = 0;  // 1 for the first call of this kind, 2 for the second...
        std::optional<FilingOperation> operation;  // what an append or update was given
        std::optional<FilingStep> step;
        bool failed = false;
    };

    // Throw from it to fail the call.
    using FaultInjector = std::function<void(const CallRecord&)>;

    void setFaultInjector(FaultInjector injector) { injector_ = std::move(injector); }

    // Fails the nth call (1-based) of one kind with the given error.
    void failCall(Call call, int nth, support::Error error = support::posixError(EIO)) {
        setFaultInjector([call, nth, error](const CallRecord& record) {
            if (record.call == call && record.count == nth) throw error;
        });
    }

    // Answers steps() in reverse order of appending, to show that a caller
    // orders them itself.
    void setStepsAnsweredInReverse(bool reverse) { reverseSteps_ = reverse; }

    void withExclusiveAccess(const std::function<void()>& body) override {
        std::lock_guard exclusive(exclusive_);
        enter(Call::withExclusiveAccess, std::nullopt, std::nullopt);
        body();
    }

    void append(const FilingOperation& operation) override {
        enter(Call::appendOperation, operation, std::nullopt);
        std::lock_guard lock(data_);
        if (operations_.count(operation.id)) throw support::posixError(EEXIST);
        operations_.emplace(operation.id, operation);
        ++writes_;
    }

    void update(const FilingOperation& operation) override {
        enter(Call::updateOperation, operation, std::nullopt);
        std::lock_guard lock(data_);
        auto found = operations_.find(operation.id);
        if (found == operations_.end()) throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
        found->second = operation;
        ++writes_;
    }

    std::optional<FilingOperation> operation(const support::UUID& id) override {
        enter(Call::operation, std::nullopt, std::nullopt);
        return storedOperation(id);
    }

    void append(const FilingStep& step) override {
        enter(Call::appendStep, std::nullopt, step);
        std::lock_guard lock(data_);
        for (const auto& stored : steps_)
            if (stored.id == step.id) throw support::posixError(EEXIST);
        steps_.push_back(step);
        ++writes_;
    }

    void update(const FilingStep& step) override {
        enter(Call::updateStep, std::nullopt, step);
        std::lock_guard lock(data_);
        for (auto& stored : steps_) {
            if (stored.id == step.id && stored.operationID == step.operationID) {
                stored = step;
                ++writes_;
                return;
            }
        }
        throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
    }

    std::vector<FilingStep> steps(const support::UUID& operationID) override {
        enter(Call::steps, std::nullopt, std::nullopt);
        std::lock_guard lock(data_);
        std::vector<FilingStep> result;
        for (const auto& stored : steps_)
            if (stored.operationID == operationID) result.push_back(stored);
        if (reverseSteps_) std::reverse(result.begin(), result.end());
        return result;
    }

    // Inspection and set-up, without logging or faults.
    std::optional<FilingOperation> storedOperation(const support::UUID& id) const {
        std::lock_guard lock(data_);
        auto found = operations_.find(id);
        if (found == operations_.end()) return std::nullopt;
        return found->second;
    }
    // In ordinal order.
    std::vector<FilingStep> storedSteps(const support::UUID& operationID) const {
        std::lock_guard lock(data_);
        std::vector<FilingStep> result;
        for (const auto& stored : steps_)
            if (stored.operationID == operationID) result.push_back(stored);
        std::stable_sort(result.begin(), result.end(),
                         [](const FilingStep& a, const FilingStep& b) { return a.ordinal < b.ordinal; });
        return result;
    }
    void store(const FilingOperation& operation) {
        std::lock_guard lock(data_);
        operations_[operation.id] = operation;
    }
    void store(const FilingStep& step) {
        std::lock_guard lock(data_);
        for (auto& stored : steps_) {
            if (stored.id == step.id) {
                stored = step;
                return;
            }
        }
        steps_.push_back(step);
    }

    std::vector<CallRecord> calls() const {
        std::lock_guard lock(data_);
        return calls_;
    }
    // Appends and updates that took effect.
    int writeCount() const {
        std::lock_guard lock(data_);
        return writes_;
    }

private:
    void enter(Call call, std::optional<FilingOperation> operation, std::optional<FilingStep> step) {
        CallRecord record;
        {
            std::lock_guard lock(data_);
            record = CallRecord{call, ++counts_[call], std::move(operation), std::move(step), false};
            calls_.push_back(record);
        }
        if (!injector_) return;
        try {
            injector_(record);
        } catch (...) {
            std::lock_guard lock(data_);
            for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
                if (it->call == call && it->count == record.count) {
                    it->failed = true;
                    break;
                }
            }
            throw;
        }
    }

    std::recursive_mutex exclusive_;
    mutable std::mutex data_;
    std::map<support::UUID, FilingOperation> operations_;
    std::vector<FilingStep> steps_;
    std::vector<CallRecord> calls_;
    std::map<Call, int> counts_;
    int writes_ = 0;
    bool reverseSteps_ = false;
    FaultInjector injector_;
};

}  // namespace document_filing::testing
