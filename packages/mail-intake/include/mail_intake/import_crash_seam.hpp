#pragma once
// Test-only: the points of an import where a crash leaves a state of its
// own. A crash test installs a callback that kills the process at one of
// them; a callback that throws makes the step fail there. The application
// installs none.
#include <functional>
#include <optional>
#include <string_view>

namespace mail_intake {

enum class ImportCrashPoint {
    ledgerInserted,  // the incomplete ledger row is committed
    halfWritten,     // half of the attachment's bytes are in the hidden file
    fileSynced,      // the hidden file holds every byte and is synced
    renamed,         // the file stands under its final name
    folderSynced,    // the folder holding the name is synced
    rowCompleted,    // the ledger row is marked complete
    cursorWritten,   // an account's cursor was written
};

using ImportCrashSeam = std::function<void(ImportCrashPoint)>;

std::string_view crashPointName(ImportCrashPoint point) noexcept;
std::optional<ImportCrashPoint> crashPointNamed(std::string_view name) noexcept;

}  // namespace mail_intake
