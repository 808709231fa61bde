#pragma once
// Exact copies: the readable inbox files offered as candidates, grouped by
// the screen by their content revision, and the user's confirmation that
// two files are the same document, proven by size and digest while neither
// file changed. The listing only reads files and runs beside any other
// operation; the confirmation is an operation of its host.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

#include "coordinator/copies/exact_copy_candidate.hpp"
#include "support/file_url.hpp"

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze {

class OperationHost;

class ExactCopies final {
public:
    using Store = document_library::DocumentLibraryStore;

    ExactCopies(OperationHost& host, const std::shared_ptr<Store>& store);

    QCoro::Task<std::vector<ExactCopyCandidate>> candidates();
    QCoro::Task<bool> confirm(support::FileURL firstURL, support::FileURL secondURL);

    // Runs on the worker once the listing hashed a file and before it reads
    // the file's stamp again (tests change the file there).
    void setCandidateHashed(std::function<void(const support::FileURL&)> hook) { candidateHashed_ = std::move(hook); }

private:
    OperationHost& host_;
    const std::shared_ptr<Store>& store_;
    std::function<void(const support::FileURL&)> candidateHashed_;
};

}  // namespace vaderuzuze
