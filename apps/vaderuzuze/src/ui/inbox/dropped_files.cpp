#include "ui/inbox/dropped_files.hpp"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <string>

#include "support/paths.hpp"

namespace vaderuzuze::ui {

bool hasPDFExtension(std::string_view path) {
    std::string extension = support::pathExtension(path);
    // ASCII only: the locale's case rules have no say over a file name's bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension == "pdf";
}

std::vector<support::FileURL> droppedPDFs(const QList<QUrl>& urls) {
    std::vector<support::FileURL> files;
    for (const QUrl& url : urls) {
        // The path's own bytes, as the file system names the file.
        const QByteArray path = url.isLocalFile() ? QFile::encodeName(url.toLocalFile())
                                                  : url.path(QUrl::FullyDecoded).toUtf8();
        if (!hasPDFExtension(path.toStdString())) continue;
        files.push_back(url.isLocalFile() ? support::FileURL::fromPath(path.toStdString()) : support::FileURL());
    }
    return files;
}

}  // namespace vaderuzuze::ui
