#pragma once
// Values compared as plain object trees (optional content, action types)
// must hold no stream anywhere: a stream's bytes may change under
// compression without the plain comparison noticing. The guard walks such
// a value before it is canonicalized and throws at the first stream,
// unreadable object or exceeded budget.
#include <cstdint>
#include <set>
#include <string_view>

#include "media_compression/pdfmodel/pdf_obj.hpp"
#include "support/error.hpp"

namespace media_compression::PDFStreamFreeSemanticGuard {

inline constexpr std::string_view kErrorDomain = "MediaCompression.PDFStreamFreeSemanticGuard.Failure";

class Failure : public support::Error {
public:
    // Declaration order; the error code is the case's position.
    enum class Case {
        limit,    // a node, byte or depth budget, a dictionary inside itself, an unreadable dictionary
        stream,   // a stream was found
        unknown,  // an unreadable name, string or array, or an object of another type
    };
    explicit Failure(Case failureCase);
    Case failureCase() const noexcept { return case_; }
    bool operator==(const Failure& other) const noexcept { return case_ == other.case_; }

private:
    Case case_;
};

// One walk over one guarded value; both call sites use these limits.
class State {
public:
    static constexpr std::int64_t kMaximumNodes = 4096;
    static constexpr std::int64_t kMaximumBytes = 262144;
    static constexpr int kMaximumDepth = 32;

    // Throws Failure; the guarded value itself is at depth 0.
    void validate(const pdfmodel::PdfObj& object, int depth);

private:
    void chargeBytes(std::size_t count);

    std::int64_t nodes_ = 0;
    std::int64_t bytes_ = 0;
    std::set<std::uintptr_t> active_;
};

// A fresh walk over `value` at depth 0.
void validate(const pdfmodel::PdfObj& value);

}  // namespace media_compression::PDFStreamFreeSemanticGuard
