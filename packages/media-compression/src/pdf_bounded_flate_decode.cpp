#include "pdf_bounded_flate_decode.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include <zlib.h>

#include "media_compression/pdf_stream_decode_preflight.hpp"
#include "support/page_prefault.hpp"

namespace media_compression {
namespace {

// The first reservation is address space, not memory: pages of the buffer
// become resident only as inflate writes them, so reserving the worst case
// up front costs nothing and saves the copies (and the doubled peak memory)
// of a growing buffer. Only data beyond this size grows by doubling.
constexpr std::uint64_t kMaximumReservation = std::uint64_t{1} << 30;
constexpr std::uint64_t kMinimumReservation = std::uint64_t{1} << 16;
// Output is made room for in steps that stay in the cache.
constexpr std::size_t kStep = std::size_t{1} << 18;
// zlib counts input in unsigned int; qpdf feeds it 1 GiB at a time.
constexpr std::size_t kInputSlice = std::size_t{1} << 30;
// A small result keeps no large reservation behind it.
constexpr std::size_t kShrinkBelow = std::size_t{1} << 20;

// Raw deflate: the zlib header is read by zlibHeader below, and the
// Adler-32 value after the data is not needed (see there).
class Inflater {
public:
    Inflater() {
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw std::runtime_error("zlib cannot start inflating");
    }
    ~Inflater() { inflateEnd(&stream_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
};

// The worst case the decode preflight assumes for this many Flate bytes,
// within the limit (plus the one byte that shows a stream over it).
std::uint64_t firstReservation(std::size_t encodedBytes, std::uint64_t ceiling) {
    const auto bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(encodedBytes, kMaximumReservation));
    const auto worst = PDFStreamDecodePreflight::worstCase(bytes, {"FlateDecode"});
    const std::uint64_t estimate = worst ? static_cast<std::uint64_t>(*worst) : kMaximumReservation;
    return std::max<std::uint64_t>(std::min({estimate, ceiling, kMaximumReservation}), 1);
}

// Reserves `wanted` bytes, or less when the system refuses that much
// address space at once (the buffer then grows as needed).
void reserveAtMost(std::string& buffer, std::uint64_t wanted) {
    for (std::uint64_t size = wanted;; size /= 2) {
        try {
            buffer.reserve(static_cast<std::size_t>(size));
            return;
        } catch (const std::bad_alloc&) {
            if (size <= kMinimumReservation) throw;
        }
    }
}

// Room for at least one more step of output, never beyond `ceiling` bytes.
// A full buffer moves, so its pages are no longer the ones to populate.
void makeRoom(std::string& buffer, std::uint64_t ceiling, support::PagePrefault& prefault) {
    if (buffer.capacity() > buffer.size()) return;
    prefault.finish(buffer.size());
    const std::uint64_t doubled = std::max<std::uint64_t>(buffer.capacity(), kStep) * 2;
    buffer.reserve(static_cast<std::size_t>(std::min({doubled, ceiling, std::uint64_t{buffer.max_size()}})));
}

enum class Header { complete, incomplete, fault };

// The two header bytes of zlib data, judged as inflate judges them. The
// check value after the deflate data never changes the result: qpdf keeps
// the data when it is wrong or missing, and so the copy skips computing it.
Header zlibHeader(std::span<const unsigned char> encoded) {
    if (encoded.size() < 2) return Header::incomplete;
    const unsigned method = encoded[0] & 0x0Fu;
    const unsigned windowBits = (encoded[0] >> 4) + 8u;
    if (((unsigned{encoded[0]} << 8) + encoded[1]) % 31 != 0 || method != Z_DEFLATED || windowBits > MAX_WBITS)
        return Header::fault;
    // A preset dictionary: zlib asks for it once it has read its
    // four-byte identifier, and there is none.
    constexpr unsigned kPresetDictionary = 0x20;
    if (encoded[1] & kPresetDictionary) return encoded.size() < 6 ? Header::incomplete : Header::fault;
    return Header::complete;
}

enum class Step { more, stalled, ended, fault };

// One call of inflate, read the way qpdf's Flate pipeline reads it. Raw
// inflate never reads the check value, so qpdf's pardon for a wrong one
// needs no counterpart here.
Step inflateStep(z_stream& stream, int flush) {
    switch (inflate(&stream, flush)) {
    case Z_STREAM_END: return Step::ended;
    // No progress possible: the input ended before the deflate stream did.
    // qpdf only warns and keeps what was inflated.
    case Z_BUF_ERROR: return Step::stalled;
    case Z_OK: return Step::more;
    default: return Step::fault;
    }
}

// Inflates the input zlib holds until it has taken all of it with output
// room to spare, or the stream ends. False when zlib reports a fault or
// the output reaches `ceiling` bytes.
bool inflateInput(z_stream& stream, int flush, std::string& decoded, std::uint64_t ceiling, bool& ended,
                  support::PagePrefault& prefault) {
    for (;;) {
        if (decoded.size() >= ceiling) return false;
        makeRoom(decoded, ceiling, prefault);
        const std::size_t before = decoded.size();
        const auto room = static_cast<std::size_t>(
            std::min<std::uint64_t>({decoded.capacity() - before, kStep, ceiling - before}));
        decoded.resize(before + room);
        stream.next_out = reinterpret_cast<unsigned char*>(decoded.data() + before);
        stream.avail_out = static_cast<uInt>(room);
        const Step step = inflateStep(stream, flush);
        decoded.resize(before + room - stream.avail_out);
        prefault.written(decoded.size());
        if (step == Step::fault) return false;
        if (step == Step::ended) {
            ended = true;
            return true;
        }
        if (step == Step::stalled || (stream.avail_in == 0 && stream.avail_out > 0)) return true;
    }
}

}  // namespace

std::optional<std::string> boundedFlateDecode(std::span<const unsigned char> encoded, std::uint64_t decodedLimit,
                                              bool* exceededLimit) {
    if (exceededLimit) *exceededLimit = false;
    const std::uint64_t ceiling =
        std::min<std::uint64_t>(decodedLimit, std::numeric_limits<std::uint64_t>::max() - 1) + 1;
    // Input that ends inside the header inflates to nothing, without fault.
    switch (zlibHeader(encoded)) {
    case Header::incomplete: return std::string();
    case Header::fault: return std::nullopt;
    case Header::complete: encoded = encoded.subspan(2); break;
    }
    std::string decoded;
    reserveAtMost(decoded, firstReservation(encoded.size(), ceiling));
    support::PagePrefault prefault(decoded.data(), decoded.capacity());
    Inflater inflater;
    z_stream& stream = inflater.stream();
    bool ended = false;
    bool failed = false;
    // The input in slices, then one call with Z_FINISH and no input, as
    // qpdf does; bytes after the end of the deflate stream are ignored.
    for (std::size_t offset = 0; offset < encoded.size() && !ended && !failed;) {
        const std::size_t slice = std::min(encoded.size() - offset, kInputSlice);
        stream.next_in = const_cast<unsigned char*>(encoded.data() + offset);
        stream.avail_in = static_cast<uInt>(slice);
        offset += slice;
        failed = !inflateInput(stream, Z_SYNC_FLUSH, decoded, ceiling, ended, prefault);
    }
    if (!ended && !failed) {
        stream.next_in = nullptr;
        stream.avail_in = 0;
        failed = !inflateInput(stream, Z_FINISH, decoded, ceiling, ended, prefault);
    }
    prefault.finish(decoded.size() + 1);
    // Output beyond the limit stopped the inflating, whatever came after.
    if (decoded.size() > decodedLimit) {
        if (exceededLimit) *exceededLimit = true;
        return std::nullopt;
    }
    if (failed) return std::nullopt;
    if (decoded.size() <= kShrinkBelow && decoded.capacity() > 2 * decoded.size()) decoded.shrink_to_fit();
    return decoded;
}

}  // namespace media_compression
