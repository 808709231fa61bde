#include "coordinator/analysis/analysis_keys.hpp"

#include "support/date_format.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"

namespace vaderuzuze {

std::string analysisRequestKey(const document_library::AnalysisCacheKey& key) {
    return support::sha256Hex(support::encodeJson(key.toJson()));
}

std::string analysisDay(support::Date now) { return support::dayInHostTimeZone(now.secondsSinceReferenceDate); }

}  // namespace vaderuzuze
