#pragma once
// The Exec line of a desktop entry, written and read as the Desktop Entry
// Specification lays it down: each argument in double quotes with `"`, `` ` ``,
// `$` and `\` escaped by a backslash, a literal "%" doubled, and then the
// value's own escaping of the backslash. A path with a blank, a quote or a
// "%" thus starts the one program it names and nothing else.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaderuzuze {

// The value of an Exec key that runs the program at `path` without
// arguments; none for a path that no desktop entry can hold (not UTF-8, or
// with a control character).
std::optional<std::string> desktopEntryExec(std::string_view path);

// The arguments an Exec value runs, quoting and escapes undone and "%%"
// read as "%"; none for a value that breaks the rules or holds a field code
// such as "%f", which a launcher would replace.
std::optional<std::vector<std::string>> desktopEntryExecArguments(std::string_view value);

}  // namespace vaderuzuze
