/*
 * Estimates the temporary disk space a compression run needs, from the source size and the number
 * of outputs. Sums and products are overflow-checked, and bad input or overflow gives no value
 * instead of a wrong one.
 */
#include "media_compression/pdf_compression_private_artifact_reservation.hpp"

#include <algorithm>

namespace media_compression::PDFCompressionTemporaryCapacity {

namespace {

// In bytes: 512 MiB and 4 GiB bound one output, and 256 MiB is added on top.
constexpr std::int64_t smallestOutputLimit = 536'870'912;
constexpr std::int64_t largestOutputLimit = 4'294'967'296;
constexpr std::int64_t headroom = 268'435'456;
// Eight times 2^60 would be 2^63, one more than the type can hold.
constexpr std::int64_t largestSourceSize = std::int64_t{1} << 60;

std::optional<std::int64_t> times(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
    return result;
}

// An absent operand makes the sum absent, so calls can be nested without checks in between.
std::optional<std::int64_t> plus(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    std::int64_t result = 0;
    if (!a || !b || __builtin_add_overflow(*a, *b, &result)) return std::nullopt;
    return result;
}

}  // namespace

std::optional<std::int64_t> candidateOutputLimit(std::int64_t sourceSize) {
    if (sourceSize < 0 || sourceSize >= largestSourceSize) return std::nullopt;
    const auto eightfold = times(sourceSize, 8);
    if (!eightfold) return std::nullopt;
    // 10 MiB gives 80 MiB, raised to 512 MiB; 1 GiB gives 8 GiB, cut to 4 GiB.
    return std::clamp(*eightfold, smallestOutputLimit, largestOutputLimit);
}

std::optional<std::int64_t> required(std::int64_t sourceSize, std::int64_t candidateCount) {
    if (sourceSize < 0 || candidateCount < 0) return std::nullopt;
    const auto limit = candidateOutputLimit(sourceSize);
    if (!limit) return std::nullopt;
    const auto outputs = times(candidateCount, *limit);
    if (!outputs) return std::nullopt;
    // For 100 MiB and two candidates: 200 + 1600 + 256 = 2056 MiB.
    return plus(plus(times(sourceSize, 2), outputs), headroom);
}

std::optional<std::int64_t> requiredForPendingCandidate(std::int64_t sourceSize, std::int64_t retainedWorkspaceBytes,
                                                        std::int64_t simultaneousOutputCount) {
    if (sourceSize < 0 || retainedWorkspaceBytes < sourceSize || simultaneousOutputCount < 1) return std::nullopt;
    const auto limit = candidateOutputLimit(sourceSize);
    if (!limit) return std::nullopt;
    const auto outputs = times(simultaneousOutputCount, *limit);
    if (!outputs) return std::nullopt;
    return plus(plus(plus(sourceSize, retainedWorkspaceBytes), outputs), headroom);
}

}  // namespace media_compression::PDFCompressionTemporaryCapacity
