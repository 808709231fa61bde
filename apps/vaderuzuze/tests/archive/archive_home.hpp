#pragma once
// A home folder for the archive discovery's tests: document folders with
// invoice archives made on the fly, and the discovery asked about one new
// invoice lying in an inbox folder outside them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "coordinator/archive/archive_destination_discovery.hpp"
#include "support/paths.hpp"
#include "support/sha256.hpp"
#include "support/system_calls.hpp"
#include "support_testing/files.hpp"
#include "support_testing/system_calls.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze::testing {

// The content of the new invoice; an archive file holding it is its copy.
inline const std::string kInvoiceContent = "%PDF-1.4 neue Rechnung";

struct ArchiveHome {
    support::testing::TemporaryFolder home;

    std::string path(const std::string& relative) const { return home / relative; }
    support::FileURL folder(const std::string& relative) const { return support::FileURL::fromPath(path(relative), true); }

    // A file with its folders; its content differs from every other file's
    // unless given.
    std::string file(const std::string& relative, std::string content = {}) {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        if (content.empty()) content = "%PDF-1.4 " + relative;
        support::testing::writeFile(path(relative), content);
        return path(relative);
    }
    // `count` empty files "<prefix>00000" and on in the folder.
    void manyFiles(const std::string& folder, int count, const std::string& prefix = "f") {
        std::filesystem::create_directories(path(folder));
        for (int index = 0; index < count; ++index) {
            std::string name = std::to_string(index);
            name = prefix + std::string(5 - std::min<std::size_t>(5, name.size()), '0') + name;
            const int fd = ::open((path(folder) + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ::close(fd);
        }
    }

    std::vector<support::FileURL> defaultRoots() const {
        return ArchiveDestinationDiscovery::defaultDocumentRoots(support::FileURL::fromPath(home.path(), true));
    }

    // The discovery for an invoice of that name in the inbox folder.
    ArchiveDestinationDiscovery::Result suggest(const std::string& name,
                                                const std::vector<support::FileURL>& blocked = {}) const {
        return suggestFor(name, support::FileURL::fromPath(path("Eingang/" + name)), defaultRoots(), blocked);
    }
    ArchiveDestinationDiscovery::Result suggestFor(const std::string& name, const support::FileURL& source,
                                                   const std::vector<support::FileURL>& roots,
                                                   const std::vector<support::FileURL>& blocked = {}) const {
        return ArchiveDestinationDiscovery::suggest(name, support::sha256Hex(kInvoiceContent), source, roots,
                                                    blocked);
    }

    // The outcome in one line, paths relative to the home folder.
    std::string describe(const ArchiveDestinationDiscovery::Result& result) const {
        std::string line;
        if (result.directory) line += "Ordner " + relative(*result.directory) + " | ";
        if (result.duplicate) line += "Kopie " + relative(*result.duplicate) + " | ";
        return line + result.reason;
    }
    std::string relative(const support::FileURL& url) const {
        const std::string full = url.path();
        return full.rfind(home.path() + "/", 0) == 0 ? full.substr(home.path().size() + 1) : full;
    }
};

inline std::string proposalReason(const std::string& sampled, const std::string& examples, int matching) {
    return "Lokaler Ablagevorschlag aus " + examples + ". Stichprobe: " + sampled + " von " +
           std::to_string(matching) +
           " passenden Dateien gepr\u00FCft; keine vollst\u00E4ndige Duplikatpr\u00FCfung. Freigabe bleibt erforderlich.";
}
inline std::string oneExample(int matching = 1) { return proposalReason("1", "einer \u00E4hnlichen Rechnung", matching); }
inline std::string examples(int sampled, int matching) {
    return proposalReason(std::to_string(sampled), std::to_string(sampled) + " \u00E4hnlichen Rechnungen", matching);
}

inline const std::string kNoProvider = "Kein eindeutiger Anbieter f\u00FCr einen Zielvorschlag.";
inline const std::string kDuplicate = "Byte-identische Datei bereits im lokalen Archiv gefunden.";
inline const std::string kSeveral = "Mehrere lokale Archivordner passen zum Anbieter. Ziel bitte w\u00E4hlen.";
inline const std::string kUnreadable = "Passende lokale Rechnungen sind nicht lesbar.";
inline const std::string kArchiveTooLarge = "Lokales Archiv ist zu umfangreich f\u00FCr einen sicheren Vorschlag.";
inline const std::string kFolderTooLarge =
    "Passender Archivordner ist zu umfangreich f\u00FCr einen sicheren Vorschlag.";
inline std::string noFolder(const std::string& year) {
    return "Kein passender lokaler Archivordner f\u00FCr " + year + " gefunden.";
}

// The system's calls, counted; opens of the named entries fail with
// EACCES, as for a folder or file of another user.
class CountingCalls : public support::SystemCalls {
public:
    explicit CountingCalls(std::set<std::string> refused = {}) : refused_(std::move(refused)) {}

    int openAt(int folder, const char* path, int flags, unsigned mode) const override {
        ++opens;
        if (refused_.count(support::lastPathComponent(support::testing::pathAt(folder, path))) != 0) {
            errno = EACCES;
            return -1;
        }
        return SystemCalls::openAt(folder, path, flags, mode);
    }
    int statAt(int folder, const char* path, struct stat& status, int flags) const override {
        ++stats;
        return SystemCalls::statAt(folder, path, status, flags);
    }

    mutable std::atomic<int> opens{0};
    mutable std::atomic<int> stats{0};

private:
    std::set<std::string> refused_;
};

}  // namespace vaderuzuze::testing
