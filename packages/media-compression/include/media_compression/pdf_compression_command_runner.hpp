#pragma once
// The real tool runner: the tool in a process group of its own, its output
// tails kept, polled for exit, cancellation, output growth and the
// deadline, and the whole group stopped and reaped on every way out.
#include <cstddef>
#include <memory>

#include "media_compression/pdf_compression_command.hpp"

namespace media_compression {

class SystemPDFCompressionCommandRunner final : public PDFCompressionCommandRunning {
public:
    // The tail kept of each stream.
    static constexpr std::size_t diagnosticByteLimit = 262'144;

    PDFCompressionCommandResult run(const PDFCompressionCommand& command) const override;
};

// The engine's runner handed on to its stages, so that every stage runs its
// commands through the same runner as the candidates.
struct PDFCompressionBoundCommandRunner {
    std::shared_ptr<const PDFCompressionCommandRunning> runner;

    PDFCompressionCommandResult run(const PDFCompressionCommand& command) const { return runner->run(command); }
};

}  // namespace media_compression
