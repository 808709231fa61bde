/*
 * Computes a document's CPU limit from its page count, and the wall time that goes with it.
 */
#include <algorithm>

#include "document_workflow/pdf_reader_process.hpp"

namespace document_workflow {

int PDFReaderLimits::cpuSeconds(int pages) const {
    // With base 10, 2 per page and ceiling 60, 5 pages give 20 and 40 pages give 60, not 90.
    const long long total = cpuSecondsBase + static_cast<long long>(cpuSecondsPerPage) * std::max(pages, 0);
    return static_cast<int>(std::min<long long>(total, cpuSecondsCeiling));
}

std::chrono::milliseconds PDFReaderLimits::wallTime(int cpuSecondsOfDocument) const {
    return std::chrono::seconds(cpuSecondsOfDocument) * wallTimePerCPUSecond + wallTimeSlack;
}

}  // namespace document_workflow
