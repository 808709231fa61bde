#pragma once
// What the inbox window makes of URLs dropped onto it: the files to hand to
// the import, in the dropped order.
#include <QList>
#include <QUrl>

#include <string_view>
#include <vector>

#include "support/file_url.hpp"

namespace vaderuzuze::ui {

// Whether the name's extension, in any case, is "pdf". A name that is only
// an extension (".pdf") has none, and neither has "x." or "x.pdf.txt".
bool hasPDFExtension(std::string_view path);

// The dropped URLs whose extension is "pdf", in order. A URL that names no
// local file is kept as a location without a path, which no import can
// open, so the import reports it instead of reading some other file.
std::vector<support::FileURL> droppedPDFs(const QList<QUrl>& urls);

}  // namespace vaderuzuze::ui
