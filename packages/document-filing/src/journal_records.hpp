#pragma once
// Recording what is done on disk.
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_journal.hpp"

namespace document_filing {

// Writes the record of something done on disk, and once more when that
// write fails: a write that reports an error may have landed or not, and
// an update carries the whole record, so writing it twice changes nothing.
// Without it, a passing error of the journal leaves a filing whose every
// file is in place recorded as stopped.
template <typename Record>
void recordDone(FilingJournal& journal, const Record& record) {
    try {
        journal.update(record);
    } catch (const FilingInjectedCrash&) {
        throw;
    } catch (...) {
        journal.update(record);
    }
}

}  // namespace document_filing
