// Path texts: lexical standardization, link resolution against real
// folders, component prefixes and the parts of a name.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/paths.hpp"

using namespace support;

namespace {

class TemporaryFolder {
public:
    TemporaryFolder() {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string; afterwards it holds the name of the folder that was made.
        std::string pattern = (std::filesystem::temp_directory_path() / "paths-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        // The system's temporary folder may itself be reached through a link. With the canonical
        // path the only links below it are those a test makes, so resolved paths can be compared
        // as plain text.
        path_ = std::filesystem::canonical(pattern).string();
    }
    ~TemporaryFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor. Links inside are removed as links, not followed.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // Joins as plain text, so a trailing slash or ".." in `relative` reaches the tested function
    // unchanged.
    std::string operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

private:
    std::string path_;
};

}  // namespace

TEST(Paths, StandardizationIsLexical) {
    struct Case {
        const char* path;
        const char* standardized;
    };
    // A ".." takes away the component before it and has no effect at the root: in "/a/b/../../.."
    // the first two remove b and a, the third finds only "/". Names such as "..." and ".b." are
    // ordinary, and blanks belong to the name.
    const Case cases[] = {
        {"/a/b/../c", "/a/c"},
        {"/a/./b//c/", "/a/b/c"},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/../../x", "/x"},
        {"/a/b/../../..", "/"},
        {"/a/.../b", "/a/.../b"},
        {"/a/ b /", "/a/ b "},
        {"/a/.b./c", "/a/.b./c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(standardizedPath(c.path), c.standardized) << c.path;
        // Only a path that comes back unchanged counts as standardized, here "/", "/a/.../b" and
        // "/a/.b./c". The string_view makes this a comparison of text instead of pointers.
        EXPECT_EQ(isStandardizedPath(c.path), std::string_view(c.path) == c.standardized) << c.path;
        EXPECT_TRUE(isStandardizedPath(c.standardized)) << c.standardized;
    }
    // A relative path is refused even when it has nothing to tidy, as "a/b".
    for (const char* relative : {"", "a", "a/b", "./a"}) EXPECT_FALSE(isStandardizedPath(relative)) << relative;
    for (const char* unusual : {"/a/.", "/a/..", "/./a", "/../a", "/a//"}) EXPECT_FALSE(isStandardizedPath(unusual));
    const std::string here = std::filesystem::current_path().string();
    // Relative paths are taken from the working directory, and x need not exist for ".." to cancel
    // it.
    EXPECT_EQ(standardizedPath("x/../y/"), standardizedPath(here + "/y"));
    EXPECT_EQ(standardizedPath(""), standardizedPath(here));
}

TEST(Paths, StandardizationNeverFollowsLinksButResolutionDoes) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "a/inner");
    std::ofstream(folder / "a/inner/file.pdf") << "x";
    // The relative target is read from the folder that holds the link, not from the working
    // directory.
    std::filesystem::create_directory_symlink("a/inner", folder / "link");
    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling");
    // This link names itself, so following it would never end.
    std::filesystem::create_symlink("loop", folder / "loop");

    // Lexically ".." just cancels "link"; resolved, the same path leads to a, the parent of the
    // link's target.
    EXPECT_EQ(standardizedPath(folder / "link/.."), folder.path());

    struct Case {
        std::string path;
        std::string resolved;
    };
    // Links are resolved as far as the path exists and missing components are then appended. A
    // dangling or looping link stays in the path under its own name.
    const Case cases[] = {
        {folder / "link/file.pdf", folder / "a/inner/file.pdf"},
        {folder / "link/", folder / "a/inner"},
        {folder / "link/..", folder / "a"},
        {folder / "link/missing/deeper/", folder / "a/inner/missing/deeper"},
        {folder / "link/missing/../file.pdf", folder / "a/inner/file.pdf"},
        {folder / "a/./inner", folder / "a/inner"},
        {folder / "dangling", folder / "dangling"},
        {folder / "loop/x", folder / "loop/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolvingSymlinks(c.path), c.resolved) << c.path;
    }
    EXPECT_TRUE(runsThroughNoLink(folder / "a/./inner"));
    EXPECT_FALSE(runsThroughNoLink(folder / "link/missing/../file.pdf"));
}

TEST(Paths, ComponentPrefixesCompareWholeComponents) {
    EXPECT_EQ(pathComponents("/a//b/"), (std::vector<std::string>{"/", "a", "b"}));
    EXPECT_EQ(pathComponents("/"), (std::vector<std::string>{"/"}));
    EXPECT_EQ(pathComponents("a/b"), (std::vector<std::string>{"a", "b"}));

    struct Case {
        const char* prefix;
        const char* path;
        bool isPrefix;
    };
    // An empty prefix has no components and so begins every path, while "/" is a component of its
    // own that a relative path lacks. Repeated and trailing slashes do not count, but "." does, as
    // nothing is standardized here.
    const Case cases[] = {
        {"/a/b", "/a/b", true},
        {"/a/b", "/a/b/c", true},
        {"/a/b/", "/a/b", true},
        {"/", "/x", true},
        {"/a/b", "/a/bc", false},
        {"/a/b/c", "/a/b", false},
        {"/Belege 2024", "/Belege 2024/GitHub", true},
        {"/Belege", "/Belege 2024/GitHub", false},
        {"a", "/a", false},
        {"/a", "a", false},
        {"", "/a", true},
        {"", "", true},
        {"//", "a", false},
        {"a//b/", "a/b", true},
        {"a/b", "a", false},
        {"//a//b/", "/a/b/c", true},
        {"/a/./b", "/a/b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasComponentPrefix(c.prefix, c.path), c.isPrefix) << c.prefix << " in " << c.path;
    }
}

TEST(Paths, HiddenNamesAndPackages) {
    struct Case {
        const char* name;
        bool hidden;
        bool package;
    };
    // A package is told by its last extension, in any case: "alt.key.bak" ends in bak and is none.
    // The leading dot of ".app" hides the name and starts no extension.
    const Case cases[] = {
        {".c.pdf", true, false},
        {"x.", false, false},
        {"", false, false},
        {"Fotos.photoslibrary", false, true},
        {"Bericht.PAGES", false, true},
        {"Vortrag.Key", false, true},
        {"Programm.app", false, true},
        {".app", true, false},
        {"app", false, false},
        {"Belege.2024", false, false},
        {"alt.key.bak", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isHiddenName(c.name), c.hidden);
        EXPECT_EQ(isPackageDirectoryName(c.name), c.package);
    }
}

TEST(Paths, PartsOfAPath) {
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
        const char* extension;
        const char* withoutExtension;
    };
    // The extension follows the last dot of the last component, unless that dot begins or ends the
    // name. In "..b" the last dot is the second character, which leaves "b" as extension and "."
    // as the rest.
    const Case cases[] = {
        {"/a/b.pdf", "b.pdf", "/a", "pdf", "/a/b"},
        {"/a/b.tar.gz", "b.tar.gz", "/a", "gz", "/a/b.tar"},
        {"/a/.pdf", ".pdf", "/a", "", "/a/.pdf"},
        {"/a/b.", "b.", "/a", "", "/a/b."},
        {"/a/..b", "..b", "/a", "b", "/a/."},
        {"/a.d/b", "b", "/a.d", "", "/a.d/b"},
        {"/a/b.pdf/", "b.pdf", "/a", "pdf", "/a/b"},
        {"/x", "x", "/", "", "/x"},
        {"/", "/", "/", "", "/"},
        {"Rechnung 2024.pdf", "Rechnung 2024.pdf", "", "pdf", "Rechnung 2024"},
        {"Belege.2024", "Belege.2024", "", "2024", "Belege"},
        {"Grüße.PDF", "Grüße.PDF", "", "PDF", "Grüße"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(lastPathComponent(c.path), c.last);
        EXPECT_EQ(deletingLastPathComponent(c.path), c.parent);
        EXPECT_EQ(pathExtension(c.path), c.extension);
        EXPECT_EQ(deletingPathExtension(c.path), c.withoutExtension);
    }

    // A slash is put in only where the base is not empty and does not already end in one.
    EXPECT_EQ(appendingPathComponent("/a", "b.pdf"), "/a/b.pdf");
    EXPECT_EQ(appendingPathComponent("/", "b.pdf"), "/b.pdf");
    EXPECT_EQ(appendingPathComponent("/a/", " b.pdf"), "/a/ b.pdf");
    EXPECT_EQ(appendingPathComponent("", "b.pdf"), "b.pdf");
}
