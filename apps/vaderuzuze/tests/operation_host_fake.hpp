#pragma once
// A host for one feature's operations without a coordinator around it: a
// published state of its own, a reload that publishes the store's folders
// and items at once, and a finish step that only clears busy and counts.
#include <QCoroTask>

#include <memory>
#include <utility>

#include "coordinator/operations/operation_host.hpp"
#include "coordinator/state/published_state.hpp"
#include "document_library/document_library_store.hpp"

namespace vaderuzuze::testing {

class FakeOperationHost final : public OperationHost {
public:
    explicit FakeOperationHost(std::shared_ptr<document_library::DocumentLibraryStore> store)
        : store_(std::move(store)) {}

    PublishedState& publishedState() noexcept override { return state; }
    QCoro::Task<> reloadLibrary() override {
        ++reloads;
        state.setRoots(store_->roots());
        state.setItems(store_->items());
        co_return;
    }

    PublishedState state{{}, "vorher"};
    int reloads = 0;
    int finishes = 0;

private:
    void finishWork() override {
        ++finishes;
        state.setBusy(false);
    }

    std::shared_ptr<document_library::DocumentLibraryStore> store_;
};

}  // namespace vaderuzuze::testing
