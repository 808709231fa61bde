#pragma once
// Where the crash scenarios keep their files, shared by the child that runs
// and dies and the parent that recovers and checks. Everything lies below
// one folder: the library database and the documents.
#include <array>
#include <string>
#include <string_view>

namespace crash_safety {

// The scenarios the child runs, by the name given on its command line.
inline constexpr std::string_view kExecute = "execute";
// Like execute, but a foreign file takes the second copy's destination
// right after that copy is prepared, so its publication fails and the
// staged copy is cleaned up.
inline constexpr std::string_view kExecuteWithConflict = "execute-conflict";
// Files the document (not counted), then undoes it.
inline constexpr std::string_view kUndo = "undo";
inline constexpr std::string_view kRenameBatch = "rename";
// Renames the batch (not counted), then undoes it.
inline constexpr std::string_view kRenameUndo = "rename-undo";

inline constexpr std::string_view kForeignContents = "a file someone else put there";

struct Rename {
    const char* from;
    const char* to;
};
inline constexpr std::array<Rename, 3> kRenames = {{{"1.pdf", "Eins.pdf"}, {"2.pdf", "Zwei.pdf"}, {"3.pdf", "Drei.pdf"}}};

struct Layout {
    std::string root;

    std::string library() const { return root + "/library.sqlite"; }
    // Filing: the document, two copies and the move.
    std::string document() const { return root + "/inbox/doc.pdf"; }
    std::string copy0() const { return root + "/A/x.pdf"; }
    std::string copy1() const { return root + "/B/y.pdf"; }
    std::string moved() const { return root + "/C/z.pdf"; }
    // Renaming: the batch's folder.
    std::string renames() const { return root + "/renames"; }
};

}  // namespace crash_safety
