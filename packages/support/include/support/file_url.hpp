#pragma once
// A file URL as the stored records know it: a byte path plus a directory
// flag (the trailing slash). Equality is by the "file://" text, so "/a/b"
// and "/a/b/" differ, as they did in stored data from the start.
#include <string>
#include <string_view>

namespace support {

class FileURL {
public:
    FileURL() = default;
    // A path as the file system takes it; a trailing "/" marks a directory.
    static FileURL fromPath(std::string_view path);
    static FileURL fromPath(std::string_view path, bool isDirectory);
    // Parses "file://..." (host empty or "localhost"); throws DecodingError,
    // also for a NUL byte in the path, raw or as "%00".
    static FileURL parse(std::string_view text);

    // Lexical only: drops "" and "." parts, ".." pops one part (at the root
    // it stays the root). Never touches the file system.
    FileURL standardized() const;

    // The decoded path without a trailing slash (except "/").
    std::string path() const;
    bool isDirectory() const noexcept { return isDirectory_; }
    bool empty() const noexcept { return path_.empty(); }
    // "file://" + percent-encoded path (+ "/" for a directory): the JSON form.
    std::string absoluteString() const;

    std::string lastPathComponent() const;
    FileURL deletingLastPathComponent() const;
    FileURL appendingPathComponent(std::string_view name, bool isDirectory = false) const;

    // The decoded path as stored, as path() gives it, without a copy; valid
    // while this URL is.
    std::string_view pathView() const noexcept;
    // Whether absoluteString() ends in the "/" of a directory.
    bool hasDirectorySlash() const noexcept { return isDirectory_ && path_ != "/"; }

    // Equal and ordered as their absolute strings are, without making them:
    // sets and maps of URLs compare many times per lookup.
    friend bool operator==(const FileURL& a, const FileURL& b) noexcept;
    friend bool operator<(const FileURL& a, const FileURL& b) noexcept;

private:
    std::string path_;  // without trailing slash, except "/"
    bool isDirectory_ = false;
};

}  // namespace support
