#pragma once
// Real files in a fresh folder, an in-memory journal and an engine on it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "document_filing/document_filer.hpp"
#include "document_filing_testing/in_memory_filing_journal.hpp"
#include "support/error.hpp"
#include "support/file_url.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

// Readable failure messages: states by their stored text.
namespace document_filing {
inline void PrintTo(FilingOperationState state, std::ostream* out) { *out << rawValue(state); }
inline void PrintTo(FilingStepState state, std::ostream* out) { *out << rawValue(state); }
inline void PrintTo(const FilingResult& result, std::ostream* out) {
    *out << "{" << result.operationID.text() << ", " << rawValue(result.state) << ", "
         << (result.failure ? "\"" + *result.failure + "\"" : std::string("no failure"))
         << (result.keptWorkingCopy ? ", kept " + result.keptWorkingCopy->path() : std::string()) << "}";
}
}  // namespace document_filing

namespace filing_test {

using document_filing::testing::InMemoryFilingJournal;
using support::FileURL;

inline FileURL url(const std::string& path) { return FileURL::fromPath(path); }

// The "dev:ino" that stat(1) prints for a path.
inline std::string statIdentity(const std::string& path) {
    std::string out = support::testing::commandOutput("stat -c %d:%i " + support::testing::shellQuoted(path));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

inline bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Every entry below a folder: a file by its digest, a link by its target,
// a folder by its name. Equal snapshots mean no byte and no name changed.
inline std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        if (entry.is_symlink())
            entries[path] = "link:" + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            entries[path] = "file:" + support::testing::sha256sumOf(path);
        else
            entries[path] = "folder";
    }
    return entries;
}

// Names in a folder that look like the engine's hidden siblings.
inline std::vector<std::string> filingSiblings(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".filing-") != std::string::npos) names.push_back(name);
    }
    return names;
}

// The message of the error a callable throws, or "" when it does not.
template <typename Body>
std::string thrownMessage(Body&& body) {
    try {
        body();
    } catch (const support::Error& error) {
        return error.description();
    }
    return "";
}

struct FilingFixture {
    support::testing::TemporaryFolder folder;
    std::shared_ptr<InMemoryFilingJournal> journal = std::make_shared<InMemoryFilingJournal>();
    document_filing::DocumentFiler filer{journal};

    FilingFixture() { journal->setStepsAnsweredInReverse(true); }

    std::string path(const std::string& name) const { return folder / name; }
    std::string makeFolder(const std::string& name) const {
        std::filesystem::create_directories(path(name));
        return path(name);
    }
    std::string write(const std::string& name, const std::string& contents) const {
        support::testing::writeFile(path(name), contents);
        return path(name);
    }
};

}  // namespace filing_test
