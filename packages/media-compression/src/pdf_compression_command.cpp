/*
 * Builds the description of one tool run, makes copies of it tied to a leased executable, and
 * works out a time limit from a page count. Binding leaves the original command untouched, so the
 * same command can later be bound to another lease.
 */
#include "media_compression/pdf_compression_command.hpp"

#include <algorithm>
#include <utility>

#include "media_compression/pdf_compression_executable_lease.hpp"

namespace media_compression {

PDFCompressionCommand::PDFCompressionCommand(std::vector<std::string> arguments_, support::FileURL workingDirectory_,
                                             PDFCompressionEnvironment environment_, double timeoutSeconds_,
                                             std::optional<support::FileURL> monitoredOutputURL_,
                                             std::optional<std::int64_t> maximumOutputBytes_,
                                             std::optional<std::int32_t> monitoredOutputDescriptor_,
                                             bool permitsOwnedAtomicOutputReplacement_)
    : arguments(std::move(arguments_)),
      workingDirectory(std::move(workingDirectory_)),
      environment(std::move(environment_)),
      timeoutSeconds(timeoutSeconds_),
      monitoredOutputURL(std::move(monitoredOutputURL_)),
      monitoredOutputDescriptor(monitoredOutputDescriptor_),
      permitsOwnedAtomicOutputReplacement(permitsOwnedAtomicOutputReplacement_),
      maximumOutputBytes(maximumOutputBytes_) {}

PDFCompressionCommand PDFCompressionCommand::bindingExecutable(
    std::shared_ptr<const PDFCompressionExecutableLease> to) const {
    PDFCompressionCommand bound = *this;
    // The leased file's path replaces the program name; with no arguments or a null lease it stays
    // as it was. This must come before the move below, which empties the pointer.
    if (!bound.arguments.empty() && to) bound.arguments[0] = to->url().path();
    bound.executableLease = std::move(to);
    return bound;
}

double PDFCompressionTimeout::seconds(std::int64_t pageCount) {
    // Clamping before the arithmetic keeps negative and huge counts in range: 10 pages give 80
    // seconds, and 570 or more give 60 + 1140 = 1200.
    const std::int64_t pages = std::clamp<std::int64_t>(pageCount, 0, 570);
    return std::min(60.0 + 2.0 * static_cast<double>(pages), 1200.0);
}

}  // namespace media_compression
