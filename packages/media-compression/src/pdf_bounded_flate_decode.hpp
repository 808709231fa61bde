#pragma once
// Flate data inflated straight into one buffer, for the bounded copy of a
// stream whose only filter is FlateDecode without decode parameters: the
// same bytes and the same refusals as qpdf's Flate pipeline, without its
// intermediate buffers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace media_compression {

// The inflated data, or absent when it grows beyond `decodedLimit` bytes or
// zlib reports a fault; `exceededLimit`, when given, tells the two apart.
// Like qpdf (and other PDF readers), the data is kept when the input ends
// early, when the Adler-32 check does not match, and when bytes follow the
// end of the deflate stream.
std::optional<std::string> boundedFlateDecode(std::span<const unsigned char> encoded, std::uint64_t decodedLimit,
                                              bool* exceededLimit = nullptr);

}  // namespace media_compression
