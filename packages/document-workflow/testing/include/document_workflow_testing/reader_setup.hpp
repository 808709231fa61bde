#pragma once
// Readings with another helper or other limits for one scope.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "document_workflow/pdf_reader_process.hpp"

namespace document_workflow::testing {

class ScopedPDFReaderSetup {
public:
    explicit ScopedPDFReaderSetup(PDFReaderSetup setup) : previous_(PDFReaderProcesses::currentSetup()) {
        PDFReaderProcesses::configure(std::move(setup));
    }
    ~ScopedPDFReaderSetup() { PDFReaderProcesses::configure(previous_); }
    ScopedPDFReaderSetup(const ScopedPDFReaderSetup&) = delete;
    ScopedPDFReaderSetup& operator=(const ScopedPDFReaderSetup&) = delete;

private:
    PDFReaderSetup previous_;
};

// Lines a test document shows so that the helper built with test seams
// acts on it; each is long enough to count as a text page.
inline const std::string kCrashProbe = "ABSTURZ-PROBE: dieses Dokument lässt das Leseprogramm abbrechen.";
inline const std::string kGarbageProbe = "MUELL-PROBE: hierauf antwortet das Leseprogramm mit ungültigen Bytes.";
inline const std::string kOversizeProbe = "UEBERGROSS-PROBE: hierauf kündigt das Leseprogramm vier Gigabyte an.";
inline const std::string kHangProbe = "SCHLAF-PROBE: hierbei hält das Leseprogramm an und antwortet nie.";
inline const std::string kMemoryProbe = "SPEICHER-PROBE: hierfür belegt das Leseprogramm Speicher ohne Ende.";
inline const std::string kNetworkProbe = "NETZ-PROBE: hierbei versucht das Leseprogramm, einen Socket zu öffnen.";

// The processes this process started and has not reaped: the reader
// helpers, in tests that start no other program.
inline std::set<pid_t> childProcesses() {
    std::set<pid_t> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        pid_t child = 0;
        while (list >> child) children.insert(child);
    }
    return children;
}

}  // namespace document_workflow::testing
