#include "support/file_identity.hpp"

#include <charconv>

namespace support {
namespace {
// Called with unsigned long long or long long only; 24 bytes hold either.
template <typename Integer>
void appendNumber(std::string& out, Integer value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}
}  // namespace

std::string fileIdentityText(const struct stat& status) {
    std::string text;
    appendNumber(text, static_cast<unsigned long long>(status.st_dev));
    text.push_back(':');
    appendNumber(text, static_cast<unsigned long long>(status.st_ino));
    return text;
}

std::string fileStampText(const struct stat& status) {
    std::string text = fileIdentityText(status);
    text.push_back(':');
    appendNumber(text, static_cast<long long>(status.st_size));
    text.push_back(':');
    appendNumber(text, static_cast<long long>(status.st_mtim.tv_sec));
    text.push_back(':');
    appendNumber(text, static_cast<long long>(status.st_mtim.tv_nsec));
    text.push_back(':');
    appendNumber(text, static_cast<long long>(status.st_ctim.tv_sec));
    text.push_back(':');
    appendNumber(text, static_cast<long long>(status.st_ctim.tv_nsec));
    return text;
}

FileStampParts fileStampParts(std::string_view stamp) {
    const std::size_t device = stamp.find(':');
    const std::size_t inode = device == std::string_view::npos ? device : stamp.find(':', device + 1);
    if (inode == std::string_view::npos || inode + 1 >= stamp.size()) return {};
    return {stamp.substr(0, inode), stamp.substr(inode + 1)};
}

std::optional<struct stat> lstatPath(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

std::optional<struct stat> statPath(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

}  // namespace support
