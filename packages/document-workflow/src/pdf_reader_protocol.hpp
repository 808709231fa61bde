#pragma once
// What the reader helper and its caller say to each other over one stream
// socket. Every message is a frame: an 8-byte header (kind, payload length)
// and the payload, numbers in the machine's own order (both ends are built
// together). The caller sends a read request with the document's open
// descriptor attached; the helper answers with the page count, then with
// the content or a failure. A helper asked to let the caller recognise its
// scans sends each page image and waits for the recognised lines.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace document_workflow::reader_protocol {

// The helper's end of the socket.
inline constexpr int kChannelDescriptor = 3;

enum class Kind : std::uint32_t {
    read = 1,       // caller: i32 OCR budget, u8 recognise at the caller; the document rides along
    opened = 2,     // helper: i32 page count
    recognize = 3,  // helper: i32 width, height, bytes per row, dots per inch; the pixels
    lines = 4,      // caller: u32 count; per line f32 confidence, u32 length, the text
    content = 5,    // helper: u8 used OCR, u8 complete; the text
    failure = 6,    // helper: u32 Failure, i32 code
};

enum class Failure : std::uint32_t {
    cocoa = 1,            // a Cocoa file error of that code
    textRecognition = 2,  // a TextRecognitionError of that code
    outOfMemory = 3,      // an allocation failed within the address-space limit
};

struct Header {
    std::uint32_t kind = 0;
    std::uint32_t length = 0;
};
inline constexpr std::size_t kHeaderBytes = sizeof(Header);

// Larger frames are refused: a text of 64 MiB is far beyond any invoice,
// and a page image is at most 1800 x 2400 bytes.
inline constexpr std::uint32_t kMaximumPayloadBytes = 64u << 20;

// The helper's exit status when it cannot apply its limits: it reads
// nothing then.
inline constexpr int kExitCannotConfine = 78;

class PayloadWriter {
public:
    template <typename T>
    PayloadWriter& put(T value) {
        static_assert(std::is_arithmetic_v<T>);
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        bytes_.append(raw, sizeof(T));
        return *this;
    }
    PayloadWriter& putBytes(std::string_view bytes) {
        bytes_.append(bytes);
        return *this;
    }
    const std::string& bytes() const noexcept { return bytes_; }

private:
    std::string bytes_;
};

// Bounds-checked: every take fails once the payload is used up.
class PayloadReader {
public:
    explicit PayloadReader(std::string_view payload) : rest_(payload) {}
    template <typename T>
    bool take(T& value) {
        static_assert(std::is_arithmetic_v<T>);
        if (rest_.size() < sizeof(T)) return false;
        std::memcpy(&value, rest_.data(), sizeof(T));
        rest_.remove_prefix(sizeof(T));
        return true;
    }
    bool takeBytes(std::size_t count, std::string_view& bytes) {
        if (rest_.size() < count) return false;
        bytes = rest_.substr(0, count);
        rest_.remove_prefix(count);
        return true;
    }
    std::string_view rest() const noexcept { return rest_; }
    bool atEnd() const noexcept { return rest_.empty(); }

private:
    std::string_view rest_;
};

std::string frame(Kind kind, std::string_view payload);
std::optional<Header> headerOf(std::string_view bytes);

// Writes the whole frame, retrying after interruptions; a descriptor is
// attached to its first byte. With `dontWait`, a socket whose buffer is
// full fails instead of blocking. False on any failure.
bool sendFrame(int socket, Kind kind, std::string_view payload, int descriptor = -1, bool dontWait = false);

}  // namespace document_workflow::reader_protocol
