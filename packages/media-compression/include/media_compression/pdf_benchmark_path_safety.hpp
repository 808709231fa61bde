#pragma once
// Path checks for a benchmark corpus: a root folder holding one folder per
// case with its input files, and a report file directly in the root. Every
// path is made canonical, symbolic links anywhere on the way are refused,
// and everything must lie inside the root, so a benchmark driver cannot be
// led to read or write outside its corpus. Nothing is created, changed or
// removed. A failing stat() of a path that must be a folder or a regular
// file passes on as std::system_error.
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace media_compression {

inline constexpr std::string_view kPDFBenchmarkPathSafetyErrorDomain = "PDFBenchmarkPathSafetyError";

// Its description is a fixed prefix followed by the offending path.
class PDFBenchmarkPathSafetyError : public support::Error {
public:
    enum class Kind { outsideRoot, symbolicLink, notDirectory, notRegularFile, reportNotDirectChild };

    PDFBenchmarkPathSafetyError(Kind kind, std::string path);

    Kind kind() const noexcept { return kind_; }
    const std::string& path() const noexcept { return path_; }

    static std::string_view prefix(Kind kind);

private:
    Kind kind_;
    std::string path_;
};

namespace PDFBenchmarkPathSafety {

// The root with every link resolved; `within` of the checks below is this.
std::string canonicalRoot(std::string_view root);
// A folder directly inside the root.
void validateCaseDirectory(std::string_view path, std::string_view within);
// A regular file at any depth inside the root.
void validateInputFile(std::string_view path, std::string_view within);
// False when nothing is at the path (a dangling link counts as something);
// otherwise validated as an input file, and true.
bool validateOptionalInputFile(std::string_view path, std::string_view within);
// A path directly inside the root, missing or a regular file.
void validateReportDestination(std::string_view path, std::string_view within);

// Whether the path itself is a symbolic link (an unreadable path is not).
bool isSymbolicLink(std::string_view path);

}  // namespace PDFBenchmarkPathSafety
}  // namespace media_compression
