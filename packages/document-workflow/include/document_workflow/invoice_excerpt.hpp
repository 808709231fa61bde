#pragma once
// The part of a document's text that an outside reader (the AI analysis)
// gets to see: whole lines chosen from the head, the tail and around every
// line that names an invoice keyword, within a byte budget. What it returns
// is also the text an analysis's quotes are checked against, so the same
// document text must always give the same excerpt.
#include <cstdint>
#include <string>
#include <string_view>

namespace document_workflow::InvoiceExcerpt {

// A text of at most `byteLimit` UTF-8 bytes comes back unchanged. A longer
// one gives its chosen lines in document order, each followed by one line
// feed whatever separator it had, leaving out whole every chosen line that
// no longer fits; the result never exceeds the budget. Stateless; any
// thread.
std::string make(std::string_view text, std::int64_t byteLimit);

}  // namespace document_workflow::InvoiceExcerpt
