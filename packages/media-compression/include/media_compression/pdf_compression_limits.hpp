#pragma once
// Sizes the whole engine agrees on.
#include <cstdint>

namespace media_compression {

// What one compression may keep in its private workspace at once (16 GiB):
// every reservation, resize, settle and sweep of the workspace is held to it.
inline constexpr std::int64_t kPDFCompressionMaximumRetainedBytes = 17'179'869'184;

}  // namespace media_compression
