/*
 * Turns rename journal entries into JSON text and back. Encoding builds one object per entry,
 * nests the fingerprint inside it and serialises the array; decoding walks the same shape and
 * checks each field as it goes. The key names are spelled out separately in the two directions, so
 * both sides have to change together, and journals already on disk still hold the old names.
 */
#include "file_renaming/coding.hpp"

namespace file_renaming {
namespace {

// Serves both writing and reading, so these spellings belong to the stored format: a changed one
// no longer matches entries written earlier.
constexpr support::EnumCase<RenameJournalState> kStates[] = {
    {RenameJournalState::pending, "pending"},
    {RenameJournalState::completed, "completed"},
    {RenameJournalState::undoPending, "undoPending"},
    {RenameJournalState::undone, "undone"},
};

}  // namespace

std::string_view rawValue(RenameJournalState state) { return support::rawValue(state, kStates); }

support::Json jsonValue(const RenameFingerprint& fingerprint) {
    support::Json object = support::Json::object();
    object["byteCount"] = fingerprint.byteCount;
    object["digest"] = fingerprint.digest;
    object["fileIdentity"] = fingerprint.fileIdentity;
    return object;
}

support::Json jsonValue(const RenameJournalEntry& entry) {
    support::Json object = support::Json::object();
    object["id"] = support::jsonValue(entry.id);
    object["sourceURL"] = support::jsonValue(entry.sourceURL);
    object["destinationURL"] = support::jsonValue(entry.destinationURL);
    object["fingerprint"] = jsonValue(entry.fingerprint);
    object["state"] = std::string(rawValue(entry.state));
    object["completedAt"] = support::jsonValue(entry.completedAt);
    // With no operation the key is left out rather than written as null, which is why decoding
    // reads this field with optionalUUID while the others go through the require helpers.
    if (entry.operationID) object["operationID"] = support::jsonValue(*entry.operationID);
    return object;
}

RenameFingerprint decodeRenameFingerprint(const support::Json& value) {
    support::requireObject(value, "fingerprint");
    return RenameFingerprint{support::requireInt(value, "byteCount"),
                             support::requireString(value, "digest"),
                             support::requireString(value, "fileIdentity")};
}

RenameJournalEntry decodeRenameJournalEntry(const support::Json& value) {
    support::requireObject(value, "rename journal entry");
    RenameJournalEntry entry;
    entry.id = support::requireUUID(value, "id");
    entry.sourceURL = support::requireURL(value, "sourceURL");
    entry.destinationURL = support::requireURL(value, "destinationURL");
    // Fetched as an object first, then checked field by field by the fingerprint decoder.
    entry.fingerprint = decodeRenameFingerprint(support::requireObjectValue(value, "fingerprint"));
    entry.state = support::requireEnum(value, "state", kStates);
    entry.completedAt = support::requireDate(value, "completedAt");
    entry.operationID = support::optionalUUID(value, "operationID");
    return entry;
}

std::string encodeRenameJournal(const std::vector<RenameJournalEntry>& entries) {
    support::Json array = support::Json::array();
    for (const auto& entry : entries) array.push_back(jsonValue(entry));
    return support::encodeJson(array);
}

std::vector<RenameJournalEntry> decodeRenameJournal(std::string_view text) {
    // Held in a named variable so that it outlives the reference taken from it on the next line.
    const support::Json document = support::decodeJson(text);
    const support::Json& array = support::arrayValue(document, "rename journal");
    std::vector<RenameJournalEntry> entries;
    entries.reserve(array.size());
    for (const auto& element : array) entries.push_back(decodeRenameJournalEntry(element));
    return entries;
}

}  // namespace file_renaming
