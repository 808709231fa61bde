#pragma once
// Real tool runs for the tests: the compiled fake tool as a runner child or
// copied into a temporary bin/ as gs or mutool, commands with the sanitized
// environment, the revision a planner would record, and a /proc look at
// what is left of a process group.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "media_compression/pdf_compression_command.hpp"
#include "media_compression/pdf_compression_content_revision.hpp"
#include "media_compression/pdf_compression_process_environment.hpp"
#include "media_compression/spawned_pdf_process.hpp"
#include "support/file_url.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression::testing {

using Json = nlohmann::ordered_json;

inline const std::string kFakeTool = FAKE_PDF_TOOL;

inline PDFCompressionEnvironment toolEnvironment() {
    return PDFCompressionProcessEnvironment::sanitized(PDFCompressionProcessEnvironment::current());
}

// The fake as a runner child doing `behaviour`.
inline PDFCompressionCommand childCommand(const Json& behaviour, const std::string& folder, double timeout = 30) {
    return PDFCompressionCommand({kFakeTool, behaviour.dump()}, support::FileURL::fromPath(folder, true),
                                toolEnvironment(), timeout);
}

// A copy of the fake named `name` ("gs" or "mutool") in folder/bin, doing
// `behaviour`; returns its path.
inline std::string installFakeTool(const std::string& folder, const std::string& name, const Json& behaviour = {}) {
    std::filesystem::create_directories(folder + "/bin");
    const std::string path = folder + "/bin/" + name;
    std::filesystem::copy_file(kFakeTool, path, std::filesystem::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    support::testing::writeFile(path + ".behaviour", behaviour.is_null() ? "{}" : behaviour.dump());
    return path;
}

// A named pipe a fake tool writes into once it is in the state its
// behaviour sets up ("ready"): a test that acts on that state waits for it
// instead of for a fixed time, which a busy machine outlasts. The pipe is
// open for reading before the tool starts, so the tool's write never
// blocks.
class ToolReadySignal {
public:
    explicit ToolReadySignal(std::string path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) == 0)
            reader_.reset(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }

    const std::string& path() const noexcept { return path_; }

    // Whether the tool said so; the bound only ends the wait for a tool
    // that never gets there.
    bool await(std::chrono::milliseconds patience = std::chrono::minutes(2)) const {
        if (!reader_) return false;
        pollfd said{reader_.get(), POLLIN, 0};
        return ::poll(&said, 1, static_cast<int>(patience.count())) == 1 && (said.revents & POLLIN) != 0;
    }

private:
    std::string path_;
    support::UniqueFd reader_;
};

inline Json readLog(const std::string& path) { return Json::parse(support::testing::readFile(path)); }

// What the planner records of an executable: its status and digest.
inline PDFCompressionContentRevision revisionOf(const std::string& path, const std::string& digest) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return {static_cast<std::int64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
            static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            digest};
}

inline PDFCompressionContentRevision revisionOf(const std::string& path) {
    return revisionOf(path, support::testing::sha256sumOf(path));
}

// Whether any process of group `group` is left, after waiting up to
// `patience` for the system to reap orphans.
inline bool groupGone(pid_t group, std::chrono::milliseconds patience = std::chrono::milliseconds(2000)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const auto members = processGroupMembers(group);
        if (members && members->empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A one-page PDF with text and a drawing, made by Debian's Ghostscript.
inline std::string makePDF(const std::string& folder, const std::string& name = "in.pdf") {
    const std::string ps = folder + "/" + name + ".ps";
    support::testing::writeFile(ps, "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Rechnung 2024) show\n"
                                    "0.2 0.4 0.8 setrgbcolor 72 400 300 200 rectfill showpage\n");
    const std::string pdf = folder + "/" + name;
    support::testing::commandOutput("/usr/bin/gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=" +
                                    support::testing::shellQuoted(pdf) + " " + support::testing::shellQuoted(ps));
    return pdf;
}

// The page rendered by pdftoppm as PPM bytes.
inline std::string rendering(const std::string& pdf) {
    return support::testing::commandOutput("pdftoppm -r 50 " + support::testing::shellQuoted(pdf));
}

}  // namespace media_compression::testing
