#include "support/file_url.hpp"

#include <algorithm>
#include <vector>

#include "support/error.hpp"

namespace support {
namespace {

// Leaves at least one character, so "/a//" becomes "/a" but "///" becomes "/"; an empty path stays
// empty.
std::string stripTrailingSlashes(std::string_view path) {
    std::string result(path);
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

// Bytes that go into a URL as they are. '%', '?' and '#' have to stay out of this set, because
// parse() gives them a meaning and could not read the path back.
bool isUnreserved(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
    case '@': case '/':
        return true;
    default:
        return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

FileURL FileURL::fromPath(std::string_view path) {
    // Looked at before the slashes are stripped: "/a/" becomes the folder "/a". A lone "/" does
    // not set the flag.
    bool directory = path.size() > 1 && path.back() == '/';
    return fromPath(path, directory);
}

FileURL FileURL::fromPath(std::string_view path, bool isDirectory) {
    FileURL url;
    url.path_ = stripTrailingSlashes(path);
    url.isDirectory_ = isDirectory;
    return url;
}

FileURL FileURL::parse(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.size() < scheme.size() || text.substr(0, scheme.size()) != scheme)
        throw DecodingError(DecodingError::Kind::corrupt, "not a file URL");
    std::string_view rest = text.substr(scheme.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        throw DecodingError(DecodingError::Kind::corrupt, "file URL without a path");
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
        throw DecodingError(DecodingError::Kind::corrupt, "file URL with a remote host");
    std::string_view encoded = rest.substr(slash);
    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            // Both digits must lie inside the text: in "/%4" the sign is at 1, and 1 + 2 reaches
            // the size of 3, so it is refused.
            if (i + 2 >= encoded.size())
                throw DecodingError(DecodingError::Kind::corrupt, "truncated percent escape");
            int high = hexValue(encoded[i + 1]);
            int low = hexValue(encoded[i + 2]);
            if (high < 0 || low < 0)
                throw DecodingError(DecodingError::Kind::corrupt, "invalid percent escape");
            // A NUL would end the path at every system call: the file acted
            // on would not be the one the URL names.
            if (high == 0 && low == 0)
                throw DecodingError(DecodingError::Kind::corrupt, "file URL with a NUL byte");
            // "%C3" gives 12 * 16 + 3 = 195. Whether the decoded bytes form valid UTF-8 is not
            // checked.
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '\0') {
            throw DecodingError(DecodingError::Kind::corrupt, "file URL with a NUL byte");
        } else if (c == '?' || c == '#') {
            throw DecodingError(DecodingError::Kind::corrupt, "file URL with query or fragment");
        } else {
            decoded.push_back(c);
        }
    }
    return fromPath(decoded);
}

// Works on the text alone and asks the file system nothing: "/a/./b//../c" gives "/a/c" even if
// "b" is a symbolic link that leads elsewhere.
FileURL FileURL::standardized() const {
    std::vector<std::string_view> parts;
    std::string_view whole = path_;
    bool absolute = !whole.empty() && whole.front() == '/';
    std::size_t start = 0;
    while (start <= whole.size()) {
        auto end = whole.find('/', start);
        if (end == std::string_view::npos) end = whole.size();
        std::string_view part = whole.substr(start, end - start);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // ".." takes away the part before it, unless that is itself a kept "..". With nothing
            // to take away, an absolute path drops it, as the root is its own parent, and a
            // relative one keeps it: "a/../../b" gives "../b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result += parts[i];
    }
    // A relative path can cancel out, as "a/.." does, and is then written as ".".
    if (result.empty()) result.assign(1, '.');
    return fromPath(result, isDirectory_);
}

std::string FileURL::path() const { return path_; }

// Points into this URL's own string, so it must not outlive the URL or a change to it.
std::string_view FileURL::pathView() const noexcept { return path_; }

namespace {

// The characters of a URL's absolute string after "file://", one by one,
// as absoluteString() writes them.
class EncodedCharacters {
public:
    // `start` counts raw path bytes, not encoded characters. The path is only viewed and has to
    // outlive this object.
    EncodedCharacters(std::string_view path, std::size_t start, bool slash) noexcept
        : path_(path), next_(start), slash_(slash) {}

    // The next character as an unsigned byte, or -1 after the last.
    int next() noexcept {
        static constexpr char digits[] = "0123456789ABCDEF";
        // The counter drops before it is used as an index, so the high digit is stored at 1 and
        // the low one at 0: a space yields '%', '2', '0'.
        if (pendingDigits_ > 0) return static_cast<unsigned char>(digits[pending_[--pendingDigits_]]);
        if (next_ < path_.size()) {
            const auto c = static_cast<unsigned char>(path_[next_++]);
            if (isUnreserved(c)) return c;
            pending_[1] = c >> 4;
            pending_[0] = c & 0xF;
            pendingDigits_ = 2;
            return '%';
        }
        if (slash_) {
            slash_ = false;
            return '/';
        }
        return -1;
    }

private:
    std::string_view path_;
    std::size_t next_;
    bool slash_;
    unsigned pending_[2] = {0, 0};
    int pendingDigits_ = 0;
};

// Negative, zero or positive as a.absoluteString() compares to
// b.absoluteString() (std::string compares its bytes unsigned). Equal bytes
// encode alike, so the common start of the paths is skipped at once.
int compareAbsoluteStrings(std::string_view a, bool aSlash, std::string_view b, bool bSlash) noexcept {
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t common = 0;
    while (common < shorter && a[common] == b[common]) ++common;
    EncodedCharacters left(a, common, aSlash);
    EncodedCharacters right(b, common, bSlash);
    for (;;) {
        // Raw bytes would sort differently: 195 comes after 'z', but its encoded form begins with
        // '%', which comes before.
        const int l = left.next();
        const int r = right.next();
        // The -1 at the end is below every character, so a text that is the start of another sorts
        // first.
        if (l != r) return l < r ? -1 : 1;
        if (l < 0) return 0;
    }
}

}  // namespace

bool operator==(const FileURL& a, const FileURL& b) noexcept {
    return compareAbsoluteStrings(a.path_, a.hasDirectorySlash(), b.path_, b.hasDirectorySlash()) == 0;
}

// Shares its comparison with operator==, so two URLs are equal exactly when neither is less than
// the other.
bool operator<(const FileURL& a, const FileURL& b) noexcept {
    return compareAbsoluteStrings(a.path_, a.hasDirectorySlash(), b.path_, b.hasDirectorySlash()) < 0;
}

std::string FileURL::absoluteString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "file://";
    text.reserve(text.size() + path_.size() + 8);
    for (const char byte : path_) {
        const auto c = static_cast<unsigned char>(byte);
        if (isUnreserved(c)) {
            text.push_back(byte);
        } else {
            text.push_back('%');
            text.push_back(digits[c >> 4]);
            text.push_back(digits[c & 0xF]);
        }
    }
    if (isDirectory_ && path_ != "/") text.push_back('/');
    return text;
}

std::string FileURL::lastPathComponent() const {
    if (path_ == "/") return "/";
    auto slash = path_.rfind('/');
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

// A path without a slash, such as "a.pdf", has "/" as its parent here, just as the root has. The
// result is marked as a folder in each case.
FileURL FileURL::deletingLastPathComponent() const {
    auto slash = path_.rfind('/');
    if (slash == std::string::npos || path_ == "/") return fromPath("/", true);
    if (slash == 0) return fromPath("/", true);
    return fromPath(path_.substr(0, slash), true);
}

// The name is appended raw, not percent-decoded, and may hold slashes: "b/c" adds two levels. An
// empty path is treated like the root.
FileURL FileURL::appendingPathComponent(std::string_view name, bool isDirectory) const {
    std::string joined = path_;
    if (joined.empty() || joined.back() != '/') joined.push_back('/');
    joined.append(name);
    return fromPath(joined, isDirectory);
}

}  // namespace support
