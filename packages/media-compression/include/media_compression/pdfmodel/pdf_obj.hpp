#pragma once
// A handle on one PDF object of a qpdf document. qpdf resolves indirect
// objects lazily and may throw on a damaged object at any access; every
// accessor here turns such a throw, and a value of another type, into an
// absent result ("cannot be read"), so no qpdf exception reaches callers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace media_compression::pdfmodel {

enum class PdfType { null, boolean, integer, real, string, name, array, dictionary, stream, other };

class PdfObj {
public:
    PdfObj() = default;  // the null object
    explicit PdfObj(QPDFObjectHandle handle) : handle_(std::move(handle)) {}

    // Absent when the object cannot be resolved.
    std::optional<PdfType> type() const;
    bool is(PdfType expected) const { return type() == expected; }

    std::optional<bool> boolean() const;
    // A 64-bit integer; an integer token beyond 64 bits cannot be read.
    std::optional<long long> integer() const;
    // A real, parsed from the file's own spelling independent of the C
    // locale ("+.5", "-.5" and "5." read back).
    std::optional<double> real() const;
    // An integer or a real as a double.
    std::optional<double> number() const;
    // A name without its leading "/", #xx escapes decoded (raw bytes).
    std::optional<std::string> name() const;
    // A string's bytes, after decryption.
    std::optional<std::string> stringBytes() const;
    // A text string as UTF-8 (UTF-16 with byte-order mark, else PDFDocEncoding).
    std::optional<std::string> text() const;

    std::optional<std::size_t> arraySize() const;
    std::optional<PdfObj> at(std::size_t index) const;

    // The value under `key` when the dictionary (or stream dictionary) has
    // the key, a null value included.
    std::optional<PdfObj> get(std::string_view key) const;
    bool has(std::string_view key) const { return get(key).has_value(); }
    // The stream's dictionary.
    std::optional<PdfObj> streamDictionary() const;

    // "num gen" for an indirect object, absent for a direct one.
    std::optional<std::string> referenceText() const;

    const QPDFObjectHandle& handle() const { return handle_; }

private:
    mutable QPDFObjectHandle handle_;
};

// Every entry of a dictionary (or a stream's dictionary), null-valued ones
// included, sorted by key bytes; keys without their leading "/". Absent when
// the object is no dictionary or cannot be read. The sorted order is this
// system's fixed enumeration order wherever an order decides which result
// surfaces first.
std::optional<std::vector<std::pair<std::string, PdfObj>>> rawEntries(const PdfObj& dictionary);

// One key per PDF object: two references to one indirect object, and two
// fetches of one direct dictionary, give the same identity. Absent when the
// object cannot be resolved.
std::optional<std::uintptr_t> objectIdentity(const PdfObj& object);

}  // namespace media_compression::pdfmodel
