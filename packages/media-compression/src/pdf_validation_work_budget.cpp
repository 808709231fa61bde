/*
 * Charges node and decoded-byte counts against separate maxima, but both share exhausted_, so once
 * either charge fails, later ones of both kinds return false.
 */
#include "media_compression/pdf_validation_work_budget.hpp"

namespace media_compression {

bool PDFValidationWorkBudget::charge(std::int64_t& total, std::int64_t count, std::int64_t maximum) {
    if (exhausted_) return false;
    // Reaching the maximum exactly is allowed: with a maximum of 10, charges of 6 and 4 pass and a
    // further 1 fails. A negative count fails before the total changes.
    if (count < 0 || __builtin_add_overflow(total, count, &total) || total > maximum) exhausted_ = true;
    return !exhausted_;
}

bool PDFValidationWorkBudget::chargeNodes(std::int64_t count) { return charge(nodes_, count, maximumNodes_); }

bool PDFValidationWorkBudget::chargeDecodedBytes(std::int64_t count) {
    return charge(decodedBytes_, count, maximumDecodedBytes_);
}

}  // namespace media_compression
