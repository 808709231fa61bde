/*
 * Runs PDF content as a postfix program: operands pile up on a stack until an operator name
 * arrives, then the handler registered for that name pops what it needs. scan() goes through the
 * parts in order, scanPart() turns lexer tokens into operands, and call() runs the handler and
 * empties the stack. Operands refer to their text by part number and byte offsets, so strings,
 * names and objects are decoded only when popped. The decoded parts must therefore stay unchanged
 * while handlers run.
 */
#include "media_compression/pdf_content_operator_scanner.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>

#include <qpdf/QPDFObjectHandle.hh>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_content_token_budget.hpp"
#include "media_compression/pdfmodel/pdf_number_text.hpp"

namespace media_compression {
namespace {

using Kind = PDFContentToken::Kind;

// What one part may hold; the preflight has already held each part to these.
constexpr std::int64_t kEncodedLimit = 67'108'864;
// 256 MiB, applied per part by the scan() that decodes for itself. The running total over all
// parts is kept by PDFContentStreamPreflight, not here.
constexpr std::int64_t kDecodedLimit = 268'435'456;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// "/Name#20X" without its slash and with #xx decoded; a "#" not followed by
// two hexadecimal digits stays as it is.
std::string decodedName(std::string_view token) {
    std::string name;
    name.reserve(token.size());
    for (std::size_t index = 1; index < token.size(); ++index) {
        // Both digits must lie inside the token: in "/A#42" the "#" is at 2 and the last digit at
        // 4, below the size of 5, so the result is "AB". In "/A#4" the test fails and "#4" is
        // copied as it stands.
        if (token[index] == '#' && index + 2 < token.size()) {
            const int high = hexValue(token[index + 1]);
            const int low = hexValue(token[index + 2]);
            if (high >= 0 && low >= 0) {
                name += static_cast<char>(high * 16 + low);
                index += 2;
                continue;
            }
        }
        name += token[index];
    }
    return name;
}

// The bytes of "(...)": escapes resolved, an end of line inside the string
// read as LF, a backslash before an end of line dropped with it.
std::string literalBytes(std::string_view token) {
    std::string bytes;
    const std::string_view body = token.substr(1, token.size() - 2);
    for (std::size_t index = 0; index < body.size(); ++index) {
        char byte = body[index];
        if (byte == '\r') {
            if (index + 1 < body.size() && body[index + 1] == '\n') ++index;
            bytes += '\n';
            continue;
        }
        if (byte != '\\' || index + 1 >= body.size()) {
            bytes += byte;
            continue;
        }
        byte = body[++index];
        switch (byte) {
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case 'b': bytes += '\b'; break;
        case 'f': bytes += '\f'; break;
        case '\r':
            if (index + 1 < body.size() && body[index + 1] == '\n') ++index;
            break;
        case '\n':
            break;
        default:
            if (byte >= '0' && byte <= '7') {
                int value = byte - '0';
                // At most three octal digits belong to one escape: "\1012" gives 65, the letter A,
                // followed by a plain 2.
                for (int digits = 1; digits < 3 && index + 1 < body.size() && body[index + 1] >= '0' &&
                                     body[index + 1] <= '7';
                     ++digits)
                    value = value * 8 + (body[++index] - '0');
                // Three digits can exceed a byte, so the high bits are dropped: "\777" is 511 and
                // becomes 255.
                bytes += static_cast<char>(value & 0xFF);
            } else {
                bytes += byte;  // "\(", "\)", "\\" and any other byte stand for themselves
            }
            break;
        }
    }
    return bytes;
}

// The bytes of "<...>": whitespace and other bytes skipped, an odd last
// digit completed by 0.
std::string hexBytes(std::string_view token) {
    std::string bytes;
    int high = -1;
    for (const char digit : token.substr(1, token.size() - 2)) {
        const int value = hexValue(digit);
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            bytes += static_cast<char>(high * 16 + value);
            high = -1;
        }
    }
    // For "<414>" the pair 41 gives 0x41 and the lone 4 gives 0x40.
    if (high >= 0) bytes += static_cast<char>(high * 16);
    return bytes;
}

bool startsNumber(char first) { return (first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.'; }

}  // namespace

// Keeps handlers_ sorted by name with each name once, which the binary search in find() relies on.
// Setting a name again replaces its handler; with BI and q present, EI goes in between them.
void PDFContentOperatorTable::set(std::string_view operatorName, PDFContentOperatorHandler handler) {
    const auto place = std::lower_bound(handlers_.begin(), handlers_.end(), operatorName,
                                        [](const auto& entry, std::string_view name) { return entry.first < name; });
    if (place != handlers_.end() && place->first == operatorName) {
        place->second = handler;
        return;
    }
    handlers_.emplace(place, std::string(operatorName), handler);
}

PDFContentOperatorHandler PDFContentOperatorTable::find(std::string_view operatorName) const {
    const auto place = std::lower_bound(handlers_.begin(), handlers_.end(), operatorName,
                                        [](const auto& entry, std::string_view name) { return entry.first < name; });
    if (place != handlers_.end() && place->first == operatorName) return place->second;
    return nullptr;
}

PDFContentOperatorScanner::PDFContentOperatorScanner(const PDFContentStream& stream,
                                                     const PDFContentOperatorTable& table, void* info,
                                                     const PDFCompressionCancellationContext& cancellation)
    : stream_(stream), table_(table), info_(info), cancellation_(cancellation) {}

// Decodes each part just before scanning it, so handlers may already have run for earlier parts
// when a later one fails. False thus means an incomplete scan, not one without effects.
bool PDFContentOperatorScanner::scan() {
    const auto& parts = stream_.parts();
    if (!parts) return false;
    decodedParts_.clear();
    // Cleared once per scan and not per part: an operand at the end of one part may belong to an
    // operator at the start of the next.
    operands_.clear();
    decodedParts_.reserve(parts->size());
    for (const auto& part : *parts) {
        auto data = PDFBoundedStreamData::copy(part, kEncodedLimit, kDecodedLimit);
        if (!data) return false;
        decodedParts_.push_back(std::move(data->data));
        if (!scanPart(static_cast<std::uint32_t>(decodedParts_.size() - 1))) return false;
    }
    return true;
}

// Takes bytes decoded earlier, one string for each part of the stream, and refuses a list of
// another length before touching any state.
bool PDFContentOperatorScanner::scan(std::vector<std::string> decodedParts) {
    if (!stream_.parts() || decodedParts.size() != stream_.parts()->size()) return false;
    decodedParts_ = std::move(decodedParts);
    operands_.clear();
    for (std::uint32_t part = 0; part < decodedParts_.size(); ++part)
        if (!scanPart(part)) return false;
    return true;
}

// Returns false on the first token out of place, or when an array or dictionary is still open at
// the end: such an operand cannot run over into the next part, though finished operands can.
bool PDFContentOperatorScanner::scanPart(std::uint32_t part) {
    const auto bytes = bytesOf(decodedParts_[part]);
    PDFContentLexer lexer(bytes, std::numeric_limits<std::int64_t>::max(), cancellation_);
    // The open arrays and dictionaries of the operand being read; their
    // tokens become one operand when the outermost one closes.
    std::vector<Kind> open;
    std::size_t compoundBegin = 0;
    while (const auto token = lexer.next()) {
        const std::string_view tokenText(reinterpret_cast<const char*>(bytes.data()) + token->begin,
                                         token->end - token->begin);
        switch (token->kind) {
        case Kind::arrayOpen:
        case Kind::dictionaryOpen:
            // Only the outermost opening sets the start, so "[1 [2] 3]" becomes one array operand
            // that covers all nine characters.
            if (open.empty()) compoundBegin = token->begin;
            open.push_back(token->kind);
            continue;
        case Kind::arrayClose:
        case Kind::dictionaryClose: {
            const Kind opening = token->kind == Kind::arrayClose ? Kind::arrayOpen : Kind::dictionaryOpen;
            // The closing token must match the innermost opening one; "[ << ]" is refused here.
            if (open.empty() || open.back() != opening) return false;
            open.pop_back();
            if (open.empty()) {
                const auto kind = opening == Kind::arrayOpen ? Operand::Kind::array : Operand::Kind::dictionary;
                operands_.push_back({kind, part, compoundBegin, token->end, 0});
            }
            continue;
        }
        case Kind::braceOpen:
        case Kind::braceClose:
            return false;  // no content operator takes a procedure
        case Kind::inlineImage:
            if (!open.empty()) return false;
            inlineImage_ = bytes.subspan(token->begin, token->end - token->begin);
            // The lexer delivers the whole inline image as one token, so both handlers run in turn
            // while inlineImage_ is set. Operands waiting before it are visible to the BI handler
            // and gone by EI.
            call("BI");
            call("EI");
            inlineImage_ = {};
            continue;
        case Kind::literalString:
        case Kind::hexString:
            if (open.empty()) {
                const auto kind =
                    token->kind == Kind::literalString ? Operand::Kind::literalString : Operand::Kind::hexString;
                operands_.push_back({kind, part, token->begin, token->end, 0});
            }
            continue;
        case Kind::regular:
            if (!open.empty()) continue;
            if (!pushRegular(tokenText, part, token->begin, token->end)) return false;
            continue;
        }
    }
    // The lexer also stops when it refuses the input, so the end of tokens alone does not mean
    // success.
    return !lexer.refused() && open.empty();
}

// Sorts a token outside any bracket into name, number, true, false, null or operator; the operator
// is what is left over. The token must not be empty, since its first byte is read at once.
bool PDFContentOperatorScanner::pushRegular(std::string_view token, std::uint32_t part, std::size_t begin,
                                            std::size_t end) {
    const char first = token.front();
    if (first == '/') {
        operands_.push_back({Operand::Kind::name, part, begin, end, 0});
        return true;
    }
    if (startsNumber(first)) {
        const auto value = pdfmodel::parsePDFReal(token);
        if (!value) return false;
        // The spelling decides, not the value: "3.0" is real and "3" is integer, which popObject()
        // later uses to build the matching object.
        const bool integer = token.find('.') == std::string_view::npos;
        operands_.push_back({integer ? Operand::Kind::integer : Operand::Kind::real, part, begin, end, *value});
        return true;
    }
    if (token == "true" || token == "false") {
        operands_.push_back({Operand::Kind::boolean, part, begin, end, token == "true" ? 1.0 : 0.0});
        return true;
    }
    if (token == "null") {
        operands_.push_back({Operand::Kind::null, part, begin, end, 0});
        return true;
    }
    if (first == ')' || first == '<' || first == '>') return false;  // a delimiter out of place
    call(token);
    return true;
}

// Clears the stack even when no handler is found or the handler popped too little, so leftover
// operands never reach the next operator.
void PDFContentOperatorScanner::call(std::string_view operatorName) {
    if (const auto handler = table_.find(operatorName)) handler(*this, info_);
    operands_.clear();
}

std::string_view PDFContentOperatorScanner::text(const Operand& operand) const {
    return std::string_view(decodedParts_[operand.part]).substr(operand.begin, operand.end - operand.begin);
}

// On an empty stack or another kind of operand this returns nothing and leaves the stack as it
// was, so a handler can try a different pop.
std::optional<double> PDFContentOperatorScanner::popNumber() {
    if (operands_.empty()) return std::nullopt;
    const auto& top = operands_.back();
    if (top.kind != Operand::Kind::integer && top.kind != Operand::Kind::real) return std::nullopt;
    const double value = top.number;
    operands_.pop_back();
    return value;
}

std::optional<std::string> PDFContentOperatorScanner::popName() {
    if (operands_.empty() || operands_.back().kind != Operand::Kind::name) return std::nullopt;
    auto name = decodedName(text(operands_.back()));
    operands_.pop_back();
    return name;
}

std::optional<std::string> PDFContentOperatorScanner::popString() {
    if (operands_.empty()) return std::nullopt;
    const auto& top = operands_.back();
    std::string bytes;
    if (top.kind == Operand::Kind::literalString)
        bytes = literalBytes(text(top));
    else if (top.kind == Operand::Kind::hexString)
        bytes = hexBytes(text(top));
    else
        return std::nullopt;
    operands_.pop_back();
    return bytes;
}

std::optional<pdfmodel::PdfObj> PDFContentOperatorScanner::popObject() {
    if (operands_.empty()) return std::nullopt;
    // A copy, because the operand is removed at once; unlike the other pop methods this one drops
    // it even if the conversion then fails.
    const Operand top = operands_.back();
    operands_.pop_back();
    try {
        switch (top.kind) {
        case Operand::Kind::integer: {
            long long value = 0;
            const auto spelling = text(top);
            // from_chars takes a minus sign but no plus sign, so a leading plus is stepped over.
            const auto* begin = spelling.data() + (spelling.front() == '+' ? 1 : 0);
            const auto [end, error] = std::from_chars(begin, spelling.data() + spelling.size(), value);
            if (error == std::errc() && end == spelling.data() + spelling.size())
                return pdfmodel::PdfObj(QPDFObjectHandle::newInteger(value));
            // An integer that does not fit long long, such as 99999999999999999999, is kept as a
            // real built from the parsed double.
            return pdfmodel::PdfObj(QPDFObjectHandle::newReal(top.number, 0, true));
        }
        case Operand::Kind::real:
            return pdfmodel::PdfObj(QPDFObjectHandle::newReal(std::string(text(top))));
        case Operand::Kind::name:
            return pdfmodel::PdfObj(QPDFObjectHandle::newName("/" + decodedName(text(top))));
        case Operand::Kind::literalString:
            return pdfmodel::PdfObj(QPDFObjectHandle::newString(literalBytes(text(top))));
        case Operand::Kind::hexString:
            return pdfmodel::PdfObj(QPDFObjectHandle::newString(hexBytes(text(top))));
        case Operand::Kind::boolean:
            return pdfmodel::PdfObj(QPDFObjectHandle::newBool(top.number != 0));
        case Operand::Kind::null:
            return pdfmodel::PdfObj(QPDFObjectHandle::newNull());
        case Operand::Kind::array:
        case Operand::Kind::dictionary:
            // The whole bracketed text goes to the qpdf parser, which throws on malformed input;
            // the catch below turns that into an empty result.
            return pdfmodel::PdfObj(QPDFObjectHandle::parse(std::string(text(top)), "content stream operand"));
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace media_compression
