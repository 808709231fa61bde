#pragma once
// The two texts the daily reservation of AI analyses is kept under: the
// request key of one analysis request and the day it counts against.
#include <string>

#include "document_library/analysis_cache.hpp"
#include "support/date.hpp"

namespace vaderuzuze {

// The lower-case hexadecimal SHA-256 of the key's JSON form, which is the
// same bytes for equal keys in every run: stored request markers depend on
// it, so its form never changes.
std::string analysisRequestKey(const document_library::AnalysisCacheKey& key);

// "yyyy-MM-dd" of the moment in the machine's current time zone.
std::string analysisDay(support::Date now);

}  // namespace vaderuzuze
