#pragma once
// What a status line is to the counts a later scan pass writes. The answer
// to what the user did must stay readable: a pass the action itself set
// off (the file an undo put back, the watched folder it changed) ends a
// moment later, and its counts would take the answer's place before anyone
// read it.

namespace vaderuzuze {

enum class StatusLineKind {
    // The answer to what the user did, or news of what the coordinator did
    // with the files: it stays until a line of another kind than
    // `ownPassCounts` takes its place.
    answer,
    // What stands only until anything newer is said: the counts the user
    // asked for (a check, a saved change) and the failure of a pass.
    notice,
    // The counts after a pass the coordinator ran on its own (watching, its
    // timer, a deferred or follow-up pass), and the counts or the failure
    // of the pass an action set off behind its answer (the refused change
    // of a watched folder): written only where no answer stands, and never
    // standing itself.
    ownPassCounts,
};

}  // namespace vaderuzuze
