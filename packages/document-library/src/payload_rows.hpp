#pragma once
// Reading records back from their payload column: a missing or NULL payload
// is a corrupt file (Cocoa 259), undecodable JSON the decoder's error. List
// reads fail as a whole at the first bad row; no row is skipped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"
#include "support/sqlite.hpp"

namespace document_library {

inline std::string payloadBytes(const support::Statement& row) {
    auto column = row.columnIndex("payload");
    if (!column || row.isNull(*column)) throw support::cocoaError(support::CocoaCode::fileReadCorruptFile);
    return row.columnBlobString(*column);
}

inline support::Json payloadJson(const support::Statement& row) { return support::decodeJson(payloadBytes(row)); }

template <typename Record>
Record decodePayload(const support::Statement& row) {
    return Record::fromJson(payloadJson(row));
}

template <typename Record>
std::vector<Record> payloads(support::Connection& db, std::string_view sql,
                             const std::vector<support::SQLValue>& arguments = {}) {
    std::vector<Record> records;
    db.query(sql, arguments, [&](const support::Statement& row) { records.push_back(decodePayload<Record>(row)); });
    return records;
}

template <typename Record>
std::optional<Record> singlePayload(support::Connection& db, std::string_view sql,
                                    const std::vector<support::SQLValue>& arguments) {
    std::optional<Record> record;
    db.query(sql, arguments, [&](const support::Statement& row) {
        if (!record) record = decodePayload<Record>(row);
    });
    return record;
}

inline support::SQLValue payloadValue(const support::Json& record) {
    return support::SQLValue::blob(support::encodeJson(record));
}

inline support::SQLValue uuidValue(const std::optional<support::UUID>& id) {
    if (!id) return nullptr;
    return id->text();
}

}  // namespace document_library
