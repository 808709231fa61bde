#pragma once
// PDFs come from anywhere (mail attachments, downloads, shared folders), and
// the PDF and image code that reads them can be made to loop, to eat all
// memory or to crash. So no PDF is parsed or rendered in the process that
// asks for its text: a helper program of ours (vaderuzuze-pdf-reader) reads
// it under limits, and a helper that breaks them is killed. One helper reads
// one document after the other and is started afresh after any failure.
#include <chrono>
#include <cstdint>
#include <string>

#include "support/error.hpp"

namespace document_workflow {

// Every limit of a reading, in one place. The helper applies the address
// space and CPU limits to itself before it touches a document; the caller
// keeps the wall deadline and kills the helper when it passes.
struct PDFReaderLimits {
    // The helper's whole address space.
    std::uint64_t addressSpaceBytes = std::uint64_t{1} << 30;
    // CPU time for one document: the base, plus so much per page, up to
    // the ceiling. Until the page count is known, the base alone applies.
    int cpuSecondsBase = 20;
    int cpuSecondsPerPage = 2;
    int cpuSecondsCeiling = 120;
    // Wall time for one document: this many times its CPU time plus the
    // slack, so that a helper that waits instead of computing is stopped
    // too. Time the caller's own recogniser takes does not count.
    int wallTimePerCPUSecond = 2;
    std::chrono::milliseconds wallTimeSlack{10000};

    int cpuSeconds(int pages) const;
    std::chrono::milliseconds wallTime(int cpuSeconds) const;
};

struct PDFReaderSetup {
    // The helper program; empty: vaderuzuze-pdf-reader in the folder of the
    // running program, where the build puts it next to the application and
    // vzdev.
    std::string program;
    PDFReaderLimits limits;
    // Whether a helper that answered is kept for the next document. A fresh
    // helper for every document costs a process start each time.
    bool keepHelpers = true;
    // A kept helper that gets no document for this long ends itself and
    // gives its memory back; the next reading starts a new one.
    std::chrono::seconds idleExit{60};
};

inline constexpr std::string_view kPDFReaderProgramName = "vaderuzuze-pdf-reader";

namespace PDFReaderProcesses {
// The setup of every later reading of this process. Helpers waiting for
// work are ended, so that the next reading starts one with this setup (and
// with the environment of this moment).
void configure(PDFReaderSetup setup);
PDFReaderSetup currentSetup();
}  // namespace PDFReaderProcesses

// Why a helper gave no reading. The descriptions follow "Nicht gelesen: "
// in an item's reason, so they are German.
class PDFReaderError : public support::Error {
public:
    enum class Code {
        tooComplex = 1,     // a CPU or memory limit was reached
        crashed = 2,        // the helper died of a signal or exited unexpectedly
        invalidAnswer = 3,  // the helper answered something that is no reading
        unavailable = 4,    // the helper could not be started or could not confine itself
        tookTooLong = 5,    // the wall deadline passed
    };
    explicit PDFReaderError(Code code);
    Code reason() const noexcept { return static_cast<Code>(code()); }
};

inline constexpr std::string_view kPDFReaderDomain = "PDFReader";

}  // namespace document_workflow
