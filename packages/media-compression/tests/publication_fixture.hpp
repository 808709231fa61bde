#pragma once
// What the executor, snapshot and publication tests share: the private
// root kept in a temporary cache folder, a run folder for a source, the
// error case a piece of work ends with, and a runner that notes commands.
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "support/file_url.hpp"
#include "support_testing/folder_entries.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression::testing {

// XDG_CACHE_HOME points into a folder of the test's own while it lives, so
// roots on the temporary folder's volume are made there.
class ScopedCacheFolder {
public:
    ScopedCacheFolder() {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) previous_ = old;
        ::setenv("XDG_CACHE_HOME", folder_.path().c_str(), 1);
    }
    ~ScopedCacheFolder() {
        if (previous_) ::setenv("XDG_CACHE_HOME", previous_->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
    }
    ScopedCacheFolder(const ScopedCacheFolder&) = delete;
    ScopedCacheFolder& operator=(const ScopedCacheFolder&) = delete;
    const std::string& path() const { return folder_.path(); }

private:
    support::testing::TemporaryFolder folder_;
    std::optional<std::string> previous_;
};

inline std::optional<PDFCompressionProcessorError::Case> processorFailure(const std::function<void()>& work) {
    try {
        work();
    } catch (const PDFCompressionProcessorError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// The run folders (".duzad-pdf-…") in a root.
inline std::vector<std::string> runFoldersIn(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& name : support::testing::entriesOf(root))
        if (name.rfind(".duzad-pdf-", 0) == 0) found.push_back(name);
    return found;
}

// A run folder in the root for `source`, cleaned up at the end.
struct RunFolder {
    std::string root;
    std::unique_ptr<PDFCompressionOwnedCandidateDirectory> directory;
    explicit RunFolder(const std::string& source)
        : root(PDFCompressionPrivateArtifactRoot::url(support::FileURL::fromPath(source)).path()),
          directory(std::make_unique<PDFCompressionOwnedCandidateDirectory>(support::FileURL::fromPath(root, true))) {}
    ~RunFolder() { directory->cleanup(); }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    // A new candidate and the descriptor the folder holds it by.
    std::pair<support::FileURL, int> candidate(const std::string& id) {
        const auto url = directory->candidateURL(id);
        return {url, directory->candidates().at(url.lastPathComponent()).descriptor.get()};
    }
};

// Notes every command and runs it through `next` when given.
class RecordingRunner final : public PDFCompressionCommandRunning {
public:
    explicit RecordingRunner(std::shared_ptr<const PDFCompressionCommandRunning> next = {}) : next_(std::move(next)) {}
    PDFCompressionCommandResult run(const PDFCompressionCommand& command) const override {
        commands.push_back(command);
        return next_ ? next_->run(command) : PDFCompressionCommandResult{};
    }
    mutable std::vector<PDFCompressionCommand> commands;

private:
    std::shared_ptr<const PDFCompressionCommandRunning> next_;
};

}  // namespace media_compression::testing
