/*
 * Turns file paths into URLs and passes them to the desktop, over D-Bus for revealing and through
 * QDesktopServices for opening. openInDesktop checks first that the file exists, then asks the
 * service it is given and words a refusal for the user. The factories hide the concrete class,
 * which keeps its own handle on the bus.
 */
#include "ui/widgets/desktop_services.hpp"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <system_error>
#include <utility>

namespace vaderuzuze::ui {
namespace {

// The path's bytes are decoded as a file name and not parsed as a URL, so the "#" in "a#b.pdf"
// stays part of the name.
QUrl localURL(const support::FileURL& file) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(file.path())));
}

class SystemDesktopServices final : public DesktopServices {
public:
    explicit SystemDesktopServices(QDBusConnection bus) : bus_(std::move(bus)) {}

    bool open(const support::FileURL& file) override { return QDesktopServices::openUrl(localURL(file)); }

    bool reveal(const support::FileURL& file) override {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{localURL(file).toString(QUrl::FullyEncoded)} << QString();
        // Blocks the calling thread for at most 3000 ms. An error or a timeout comes back as a
        // message of another type and leads to the folder instead.
        const QDBusMessage reply = bus_.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
        return QDesktopServices::openUrl(localURL(file.deletingLastPathComponent()));
    }

private:
    QDBusConnection bus_;
};

}  // namespace

std::string desktopFailureMessage(DesktopRequest request, const support::FileURL& file) {
    switch (request) {
        case DesktopRequest::open:
            return "Keine Anwendung zum \u00D6ffnen gefunden: " + file.path();
        case DesktopRequest::reveal:
            return "Kein Dateimanager zum Anzeigen gefunden: " + file.path();
    }
    // Reached only by a value outside the enumeration, since both cases return.
    return {};
}

std::optional<std::string> openInDesktop(DesktopServices& desktop, const support::FileURL& file) {
    // Only a file the system says is not there is called gone; one it cannot
    // look at (a folder without the right to search it) goes to the desktop,
    // which may be allowed more.
    std::error_code error;
    if (!std::filesystem::exists(file.path(), error) && !error)
        return "Die Datei \u201E" + file.lastPathComponent() + "\u201C ist nicht mehr vorhanden.";
    if (desktop.open(file)) return std::nullopt;
    return desktopFailureMessage(DesktopRequest::open, file);
}

std::shared_ptr<DesktopServices> systemDesktopServices() {
    return systemDesktopServices(QDBusConnection::sessionBus());
}

std::shared_ptr<DesktopServices> systemDesktopServices(const QDBusConnection& bus) {
    return std::make_shared<SystemDesktopServices>(bus);
}

}  // namespace vaderuzuze::ui
