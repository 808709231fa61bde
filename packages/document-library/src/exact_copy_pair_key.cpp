#include "exact_copy_pair_key.hpp"

#include <utility>

#include "support/unicode.hpp"

namespace document_library {
namespace {

// Text order as the platform compares strings: by the code points of the
// composed form. Sides that are canonically equivalent but not byte-equal
// fall back to byte order, so the key never depends on the argument order.
bool precedes(const std::string& a, const std::string& b) {
    std::string composedA = support::nfc(a);
    std::string composedB = support::nfc(b);
    if (composedA != composedB) return composedA < composedB;
    return a < b;
}

}  // namespace

std::string exactCopyPairKey(const ExactCopyConfirmation& confirmation) {
    std::string first = confirmation.firstURL.path();
    first.push_back('\0');
    first += confirmation.firstRevision;
    std::string second = confirmation.secondURL.path();
    second.push_back('\0');
    second += confirmation.secondRevision;
    if (precedes(second, first)) std::swap(first, second);
    return first + '\x01' + second;
}

}  // namespace document_library
