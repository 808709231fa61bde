#pragma once
// The document as the filing found it in its place, and the one question
// that record answers: whether a file standing there now is that very
// file, written by nobody since. Only then can a file there holding fewer
// bytes than the document, all of them its first ones, be the document as
// a power cut left it, rather than a file of the user's still being
// written.
#include "document_filing/filing_records.hpp"

namespace document_filing {

// Records the document's stamp and, where its file system keeps one, its
// inode's generation, both read through one descriptor; nothing where the
// place holds no regular file.
void recordDocument(FilingOperation& operation);

// Which times prove that nobody wrote to a file since the record. The
// change time is set by every write and every change of times, and no
// program can set it back; but the exchange that puts the document back
// over its part sets it too, so right after the exchange only the
// modification time is read (the look, and the check right before the
// exchange, read both).
enum class TimesToProve { modifiedAndChanged, modifiedOnly };

// Whether the file open as `fd` is the very file the filing recorded: its
// inode on the file system it was filed from (under whatever device number
// that is mounted now), the same incarnation of that inode (by the
// recorded generation; in records without one, not born after the
// document last changed, where the file system keeps birth times), and
// neither modified nor changed after the record. A power cut takes back
// what a writer never synced, but never sets a time ahead; anything else
// that fails here is the user's. A record without the document's stamp
// proves no file.
bool recordedDocumentUntouched(const FilingOperation& operation, int fd, TimesToProve times);

}  // namespace document_filing
