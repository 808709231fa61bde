#pragma once
// How much of a message's MIME tree the intake looks at.
#include <cstddef>

namespace mail_intake {

// The payload is at depth 0.
inline constexpr int kMaximumMIMEDepth = 24;
inline constexpr int kMaximumMIMEParts = 1000;
// Visiting a part with more than this many PDF parts collected fails.
inline constexpr std::size_t kMaximumCollectedPDFParts = 50;

}  // namespace mail_intake
