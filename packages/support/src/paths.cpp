/*
 * Treats paths mostly as text: brings them into one absolute form, compares them by component,
 * splits and joins them, and reads names and extensions. The file system is asked only for the
 * working directory, when a relative path must become absolute, and for symbolic links.
 * standardizedPath is the common ground: resolvingSymlinks sends its result through it, and
 * runsThroughNoLink compares the two outcomes as strings. The extension helpers build on
 * lastPathComponent, so trailing slashes do not hide an extension.
 */
#include "support/paths.hpp"

#include "support/unicode.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace support {

namespace {

// The folder kinds the file manager of the documents' home platform shows
// as single items. A user who copies such a folder over keeps it closed.
constexpr std::array<std::string_view, 10> kPackageExtensions = {
    "app", "bundle", "framework", "plugin", "kext", "rtfd", "pages", "numbers", "key", "photoslibrary",
};

// Stops at one character, so "/" and "///" both end as "/" and the root never turns into an empty
// path. The result is a view into the caller's bytes.
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Runs of slashes and slashes at either end yield no component: "/a//b/" visits "a" and "b". The
// views point into `path`, which must outlive whatever the visitor keeps of them.
template <typename Visit>
void forEachComponent(std::string_view path, Visit visit) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) visit(path.substr(start, end - start));
        start = end + 1;
    }
}

std::string currentDirectory() {
    std::error_code error;
    std::string directory = std::filesystem::current_path(error).string();
    // A removed working directory leaves nothing to resolve against; the
    // root is the only absolute place that always exists.
    if (error || directory.empty() || directory.front() != '/') return "/";
    return directory;
}

}  // namespace

std::string standardizedPath(std::string_view path) {
    std::string absolute;
    // An empty path counts as relative and so stands for the working directory.
    if (path.empty() || path.front() != '/') {
        absolute = appendingPathComponent(currentDirectory(), path);
        // `absolute` lives outside this block because `path`, and later the views in `kept`, point
        // into it until the result is built.
        path = absolute;
    }
    std::vector<std::string_view> kept;
    forEachComponent(path, [&kept](std::string_view component) {
        if (component == ".") return;
        if (component == "..") {
            // At the root ".." has nothing to remove and is dropped: "/../a" gives "/a",
            // "/a/b/../c" gives "/a/c". This is done on the text alone, so after a link it removes
            // the link's name and does not go to the target's parent.
            if (!kept.empty()) kept.pop_back();
            return;
        }
        kept.push_back(component);
    });
    if (kept.empty()) return "/";
    std::string result;
    // Each kept component had at least one slash before it in the absolute path, so the result is
    // never longer than that.
    result.reserve(path.size());
    for (std::string_view component : kept) {
        result += '/';
        result += component;
    }
    return result;
}

std::string resolvingSymlinks(std::string_view path) {
    std::error_code error;
    // The weak form accepts a path whose last parts do not exist: links are resolved in the part
    // that does, and the rest is appended.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    if (error) return standardizedPath(path);
    // For a relative path that does not exist the result may still be relative, so this pass also
    // makes it absolute.
    return standardizedPath(resolved.native());
}

bool isStandardizedPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (path.size() == 1) return true;
    if (path.back() == '/') return false;
    // Every component after the leading slash: not empty, not "." or "..".
    std::size_t start = 1;
    // The step past the last component sets `start` to size + 1, which ends the loop. In "/a//b"
    // the second round has start and end both at 3, and the empty component is refused.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}

// Standardizing first keeps mere differences of spelling, such as a doubled slash or ".", from
// counting as links.
bool runsThroughNoLink(std::string_view path) {
    const std::string standardized = standardizedPath(path);
    return resolvingSymlinks(standardized) == standardized;
}

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> components;
    if (!path.empty() && path.front() == '/') components.emplace_back("/");
    forEachComponent(path, [&components](std::string_view component) { components.emplace_back(component); });
    return components;
}

// Compares pathComponents of both without building them (a scan asks this
// for every item of the library): the leading "/" is a component of its
// own, empty parts are none.
bool hasComponentPrefix(std::string_view prefix, std::string_view path) {
    const auto absolute = [](std::string_view text) { return !text.empty() && text.front() == '/'; };
    // The next component from `at` on, or an empty view at the end.
    const auto next = [](std::string_view text, std::size_t& at) {
        while (at < text.size() && text[at] == '/') ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] != '/') ++at;
        return text.substr(start, at - start);
    };
    std::size_t inPrefix = 0;
    std::size_t inPath = 0;
    // Past this test both paths are absolute or both relative. In the mixed case only an empty
    // prefix matches, and only when the path is the absolute one.
    if (absolute(prefix) != absolute(path)) {
        // A relative prefix's first component never equals the root.
        return !absolute(prefix) && next(prefix, inPrefix).empty();
    }
    for (;;) {
        const std::string_view wanted = next(prefix, inPrefix);
        if (wanted.empty()) return true;
        // A path that runs out first yields an empty view, which differs from `wanted`. Whole
        // components are compared, so "/a/b" is a prefix of "/a//b/c" but not of "/a/bc".
        if (next(path, inPath) != wanted) return false;
    }
}

bool isHiddenName(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

bool isPackageDirectoryName(std::string_view name) {
    const std::string extension = pathExtension(name);
    if (extension.empty()) return false;
    // The table is in lower case, so "Name.APP" matches as well.
    const std::string lowered = lowercased(extension);
    return std::find(kPackageExtensions.begin(), kPackageExtensions.end(), lowered) != kPackageExtensions.end();
}

bool isPDFFileName(std::string_view name) {
    const std::string extension = pathExtension(name);
    // The length test spares lowercasing for extensions that cannot match.
    return extension.size() == 3 && lowercased(extension) == "pdf";
}

std::string lastPathComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    if (path == "/") return "/";
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    // Doubled slashes before the removed component go too: "/a//b" is cut to "/a/" and then to
    // "/a".
    return std::string(withoutTrailingSlashes(path.substr(0, slash)));
}

// Joins without normalizing. An empty component leaves a trailing slash, which standardizedPath
// drops again.
std::string appendingPathComponent(std::string_view path, std::string_view component) {
    std::string result(path);
    if (!result.empty() && result.back() != '/') result += '/';
    result += component;
    return result;
}

std::string pathExtension(std::string_view path) {
    const std::string name = lastPathComponent(path);
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name and a final dot has nothing after it, so ".profile" and
    // "name." have no extension, while "a.tar.gz" has "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view path) {
    const std::string extension = pathExtension(path);
    if (extension.empty()) return std::string(path);
    const std::string_view trimmed = withoutTrailingSlashes(path);
    // The extra one is the dot: "/a/b.txt/" becomes "/a/b". Without an extension the path came
    // back unchanged above, trailing slashes included.
    return std::string(trimmed.substr(0, trimmed.size() - extension.size() - 1));
}

}  // namespace support
