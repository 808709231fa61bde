#pragma once
// Filings into two and three folders whose later step is stopped, shared by
// the child that files and the parent that stops, recovers and undoes.
// Everything lies below one folder: the library, the inbox with the
// document, the destination folders A, B and C, and a working folder with
// the compressed copy a compressing filing files instead of the document.
#include <string>
#include <string_view>
#include <vector>

namespace crash_safety {

struct StoppedLayout {
    std::string_view name;
    int folders;      // A, B, ...
    bool move;        // the document is moved into the last folder
    bool compress;    // the copies are of the compressed working copy
    int stoppedStep;  // the ordinal of the step that is stopped
};

// Copies with the document kept, into two and three folders; two copies
// and the move; two compressed copies with the document kept.
inline constexpr StoppedLayout kStoppedLayouts[] = {
    {"keep-two", 2, false, false, 1},
    {"keep-three", 3, false, false, 2},
    {"copies-and-move", 3, true, false, 1},
    {"compressed-two", 2, false, true, 1},
};

// How the child itself stops the step: not at all (the parent made the
// folder full or read-only, or kills the child), a foreign file taking the
// destination's name once the step is prepared, that and the journal
// refusing the record of the step's failure, or a kill once it is prepared.
inline constexpr std::string_view kNoInterference = "none";
inline constexpr std::string_view kForeignName = "foreign-name";
inline constexpr std::string_view kForeignNameAndJournalFailure = "foreign-name-journal-fails";
// The child kills itself by SIGKILL once the step is prepared.
inline constexpr std::string_view kKillAfterPrepared = "kill-after-prepared";
// The child files nothing: it undoes the one operation the library holds.
inline constexpr std::string_view kUndoOnly = "undo";

inline constexpr std::string_view kForeignFileContents = "eine Datei von jemand anderem";

struct StoppedPaths {
    std::string root;

    std::string library() const { return root + "/library.sqlite"; }
    std::string document() const { return root + "/inbox/Rechnung.pdf"; }
    std::string compressed() const { return root + "/work/komprimiert.pdf"; }
    std::string folder(int index) const { return root + "/" + std::string(1, static_cast<char>('A' + index)); }
    std::string destination(int index) const { return folder(index) + "/2024-03-05 Rechnung.pdf"; }
    std::vector<std::string> folders(const StoppedLayout& layout) const {
        std::vector<std::string> all;
        for (int index = 0; index < layout.folders; ++index) all.push_back(folder(index));
        return all;
    }
};

inline const StoppedLayout* stoppedLayoutNamed(std::string_view name) {
    for (const StoppedLayout& layout : kStoppedLayouts)
        if (layout.name == name) return &layout;
    return nullptr;
}

}  // namespace crash_safety
