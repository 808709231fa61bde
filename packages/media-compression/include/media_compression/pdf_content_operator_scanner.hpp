#pragma once
// This system's operator scanner for content streams. It reads each part of
// a content stream on its own with the content lexer (so it sees exactly the
// tokens the preflight counted), keeps an operand stack of numbers, names,
// strings, arrays and dictionaries, calls the handler registered for each
// operator and clears the stack after every operator. An inline image calls
// the handlers of "BI" and then "EI", delimited where the lexer ends it.
// Unregistered operators are skipped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_content_stream.hpp"

namespace media_compression {

class PDFContentOperatorScanner;

// `info` is the context the scanner was made with.
using PDFContentOperatorHandler = void (*)(PDFContentOperatorScanner& scanner, void* info);

class PDFContentOperatorTable {
public:
    void set(std::string_view operatorName, PDFContentOperatorHandler handler);
    // Null for an operator without a handler.
    PDFContentOperatorHandler find(std::string_view operatorName) const;

private:
    std::vector<std::pair<std::string, PDFContentOperatorHandler>> handlers_;  // sorted by name
};

class PDFContentOperatorScanner {
public:
    PDFContentOperatorScanner(const PDFContentStream& stream, const PDFContentOperatorTable& table, void* info,
                              const PDFCompressionCancellationContext& cancellation);

    // Runs the handlers over every part in order. False when the stream has
    // no parts list, a part cannot be read, a token is malformed, arrays or
    // dictionaries do not nest properly within a part, or cancellation is
    // requested while lexing.
    bool scan();
    // The same over the stream's parts already decoded (as the preflight
    // hands them over), one string per part in order.
    bool scan(std::vector<std::string> decodedParts);

    const PDFContentStream& contentStream() const { return stream_; }

    // The operands on the stack; the pops take the top one when it has the
    // type asked for (and leave the stack unchanged otherwise).
    std::size_t operandCount() const { return operands_.size(); }
    // An integer or a real.
    std::optional<double> popNumber();
    // Without the "/", #xx escapes decoded.
    std::optional<std::string> popName();
    // A literal or hexadecimal string's bytes.
    std::optional<std::string> popString();
    // Any operand as a direct PDF object; absent when an array or a
    // dictionary does not read as one.
    std::optional<pdfmodel::PdfObj> popObject();

    // While the "BI" and "EI" handlers run: the inline image from "BI" to
    // the end of "EI".
    std::span<const std::uint8_t> inlineImage() const { return inlineImage_; }

private:
    struct Operand {
        enum class Kind : std::uint8_t { integer, real, name, literalString, hexString, boolean, null, array, dictionary };
        Kind kind;
        std::uint32_t part;
        std::size_t begin;
        std::size_t end;
        double number;
    };

    bool scanPart(std::uint32_t part);
    bool pushRegular(std::string_view token, std::uint32_t part, std::size_t begin, std::size_t end);
    void call(std::string_view operatorName);
    std::string_view text(const Operand& operand) const;

    const PDFContentStream& stream_;
    const PDFContentOperatorTable& table_;
    void* info_;
    const PDFCompressionCancellationContext& cancellation_;
    // Every part read so far stays, since operands may be carried from one
    // part into the next.
    std::vector<std::string> decodedParts_;
    std::vector<Operand> operands_;
    std::span<const std::uint8_t> inlineImage_;
};

}  // namespace media_compression
