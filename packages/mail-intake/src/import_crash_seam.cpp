/*
 * Maps each ImportCrashPoint listed here to a text name and back through one shared table.
 */
#include "mail_intake/import_crash_seam.hpp"

#include "support/json.hpp"

namespace mail_intake {

namespace {

// Both lookups read this table, so a point added to the enum needs a row here, and a name must
// stay unique to be found again.
constexpr support::EnumCase<ImportCrashPoint> kNames[] = {
    {ImportCrashPoint::ledgerInserted, "ledgerInserted"}, {ImportCrashPoint::halfWritten, "halfWritten"},
    {ImportCrashPoint::fileSynced, "fileSynced"},         {ImportCrashPoint::renamed, "renamed"},
    {ImportCrashPoint::folderSynced, "folderSynced"},     {ImportCrashPoint::rowCompleted, "rowCompleted"},
    {ImportCrashPoint::cursorWritten, "cursorWritten"},
};

}  // namespace

std::string_view crashPointName(ImportCrashPoint point) noexcept {
    return support::rawValue(point, kNames);
}

std::optional<ImportCrashPoint> crashPointNamed(std::string_view name) noexcept {
    return support::enumFromRaw(name, kNames);
}

}  // namespace mail_intake
