/*
 * Walks a PDF value and throws Failure if it holds a stream, cannot be read or is too large;
 * returning normally means it passed. The free validate() starts a fresh State, whose node count,
 * byte count and set of active dictionaries are shared by the whole recursion. The budgets
 * therefore apply to one value as a whole and not to each branch.
 */
#include "media_compression/pdf_stream_free_semantic_guard.hpp"

#include <string>
#include <utility>
#include <vector>

#include "walk_path_exit.hpp"

namespace media_compression::PDFStreamFreeSemanticGuard {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;

const char* descriptionOf(Failure::Case failureCase) {
    switch (failureCase) {
    case Failure::Case::limit: return "The value exceeds the limits of the stream-free check.";
    case Failure::Case::stream: return "The value holds a stream.";
    case Failure::Case::unknown: return "The value could not be read.";
    }
    return "The value could not be read.";
}

[[noreturn]] void fail(Failure::Case failureCase) { throw Failure(failureCase); }

}  // namespace

Failure::Failure(Case failureCase)
    : support::Error(std::string(kErrorDomain), static_cast<int>(failureCase), descriptionOf(failureCase)),
      case_(failureCase) {}

// The sum is checked after the addition, so a total of exactly kMaximumBytes still passes.
void State::chargeBytes(std::size_t count) {
    bytes_ += static_cast<std::int64_t>(count);
    if (bytes_ > kMaximumBytes) fail(Failure::Case::limit);
}

void State::validate(const PdfObj& object, int depth) {
    ++nodes_;
    // Each visit counts, scalars included. The outermost value has depth 0, and depth
    // kMaximumDepth itself is still allowed.
    if (nodes_ > kMaximumNodes || depth > kMaximumDepth) fail(Failure::Case::limit);
    const auto type = object.type();
    if (!type) fail(Failure::Case::unknown);
    switch (*type) {
    case PdfType::null:
    case PdfType::boolean:
    case PdfType::integer:
    case PdfType::real: return;
    case PdfType::name: {
        const auto name = object.name();
        if (!name) fail(Failure::Case::unknown);
        chargeBytes(name->size());
        return;
    }
    case PdfType::string: {
        const auto bytes = object.stringBytes();
        if (!bytes) fail(Failure::Case::unknown);
        chargeBytes(bytes->size());
        return;
    }
    case PdfType::array: {
        const auto count = object.arraySize();
        if (!count) fail(Failure::Case::unknown);
        for (std::size_t index = 0; index < *count; ++index) {
            const auto element = object.at(index);
            if (!element) fail(Failure::Case::unknown);
            validate(*element, depth + 1);
        }
        return;
    }
    case PdfType::dictionary: {
        const auto identity = pdfmodel::objectIdentity(object);
        const auto entries = pdfmodel::rawEntries(object);
        if (!identity || !entries) fail(Failure::Case::limit);
        // The insertion fails if this dictionary is already active, as when it contains itself.
        // Such a loop is reported as limit, as is a dictionary whose identity or entries cannot be
        // had.
        if (!active_.insert(*identity).second) fail(Failure::Case::limit);
        const WalkPathExit onPath(active_, *identity);
        // Every key is charged before any value is walked.
        for (const auto& entry : *entries) chargeBytes(entry.first.size());
        for (const auto& entry : *entries) validate(entry.second, depth + 1);
        return;
    }
    // fail() does not return, so control cannot run on into the next case.
    case PdfType::stream: fail(Failure::Case::stream);
    case PdfType::other: break;
    }
    fail(Failure::Case::unknown);
}

void validate(const PdfObj& value) {
    State state;
    state.validate(value, 0);
}

}  // namespace media_compression::PDFStreamFreeSemanticGuard
