/*
 * Opens files through Qt and reveals them through a blocking D-Bus call, falling back to the
 * parent folder when that call brings no normal reply.
 */
#include "ui/desktop_services.hpp"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <utility>

namespace vaderuzuze::ui {
namespace {

// The path's bytes are decoded with the file system's encoding, so a name with non-ASCII
// characters survives the step to QString.
QUrl localURL(const support::FileURL& file) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(file.path())));
}

class SystemDesktopServices final : public DesktopServices {
public:
    explicit SystemDesktopServices(QDBusConnection bus) : bus_(std::move(bus)) {}

    void open(const support::FileURL& file) override { QDesktopServices::openUrl(localURL(file)); }

    void reveal(const support::FileURL& file) override {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems expects URIs, so the path is percent-encoded: "a b.pdf" goes out as
        // "a%20b.pdf".
        call << QStringList{localURL(file).toString(QUrl::FullyEncoded)} << QString();
        // Holds up the calling thread for at most 3000 ms; an error reply or a timeout has another
        // message type and falls through to the folder.
        const QDBusMessage reply = bus_.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage) return;
        QDesktopServices::openUrl(localURL(file.deletingLastPathComponent()));
    }

private:
    QDBusConnection bus_;
};

}  // namespace

std::shared_ptr<DesktopServices> systemDesktopServices() {
    return systemDesktopServices(QDBusConnection::sessionBus());
}

std::shared_ptr<DesktopServices> systemDesktopServices(const QDBusConnection& bus) {
    return std::make_shared<SystemDesktopServices>(bus);
}

}  // namespace vaderuzuze::ui
