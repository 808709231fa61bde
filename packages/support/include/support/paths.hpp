#pragma once
// Path texts as the engines compare and build them. Paths are byte strings;
// every function here except resolvingSymlinks is lexical and never asks
// the file system.
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Absolute, without "." and ".." components, repeated or trailing slashes.
// ".." pops one component and stays at "/" when there is none left; it
// never resolves links, so "/link/.." is "/" even when link points
// elsewhere. A relative path is taken from the current directory first.
std::string standardizedPath(std::string_view path);
// Whether standardizedPath would give the path back unchanged, answered
// without building it.
bool isStandardizedPath(std::string_view path);

// The standardized path with symbolic links resolved in the part that
// exists; a missing tail is kept as written. Never fails: when nothing can
// be resolved, the standardized path is returned.
std::string resolvingSymlinks(std::string_view path);

// Whether no component of the existing part of path is a symbolic link
// (the resolved path equals the standardized one). A move through a link
// could put a file where its journal never meant it to go.
bool runsThroughNoLink(std::string_view path);

// "/" first for an absolute path, then every non-empty component.
std::vector<std::string> pathComponents(std::string_view path);

// Whether path begins with all components of prefix: "/a/b" is a prefix of
// "/a/b" and "/a/b/c" but not of "/a/bc". Lexical; standardize both first.
bool hasComponentPrefix(std::string_view prefix, std::string_view path);

// Names starting with "." are hidden.
bool isHiddenName(std::string_view name);
// Folders whose extension marks them as packages: their contents are not
// documents of the user and are never scanned.
bool isPackageDirectoryName(std::string_view name);
// Names of PDF documents: the extension "pdf" in any case. "a.PDF" is one,
// "a.pdf.tmp" and ".pdf" (no extension) are not.
bool isPDFFileName(std::string_view name);

// "/a/b/" -> "b"; "/" -> "/".
std::string lastPathComponent(std::string_view path);
// "/a/b" -> "/a"; "/a" -> "/"; "/" -> "/"; "b" -> "".
std::string deletingLastPathComponent(std::string_view path);
// Joins with exactly one "/"; the component is kept exactly as given.
std::string appendingPathComponent(std::string_view path, std::string_view component);

// The text after the last "." of the last component, where that dot is
// neither the component's first nor its last character; otherwise empty.
std::string pathExtension(std::string_view path);
// The path without "." and pathExtension(path); unchanged when there is no
// extension.
std::string deletingPathExtension(std::string_view path);

}  // namespace support
