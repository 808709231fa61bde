// The real desktop hand-over on a private session bus: opening goes to the
// URL handler, revealing to a file manager that answers on the bus, or to
// the containing folder where none answers. Nothing is started: the URL
// handler of this process receives what xdg-open would.
#include <QDBusConnection>
#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/mail/gmail_source_service.hpp"
#include "desktop_services_recorder.hpp"
#include "fake_desktop_opener.hpp"
#include "support/file_url.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "ui/widgets/desktop_services.hpp"

namespace vaderuzuze {
namespace {

class UrlSink : public QObject {
    Q_OBJECT

public slots:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        shown << uris;
        startup = startupId;
    }

public:
    QStringList shown;
    QString startup;
};

class DesktopServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
            GTEST_SKIP() << "no dbus-daemon to run a private session bus";
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        bus.emplace(QDBusConnection::connectToBus(address, QStringLiteral("vz-desktop-services-test")));
        ASSERT_TRUE(bus->isConnected());
    }
    void TearDown() override {
        testing::installFakeDesktopOpener();
        if (bus) QDBusConnection::disconnectFromBus(QStringLiteral("vz-desktop-services-test"));
        daemon.kill();
        daemon.waitForFinished(5000);
    }

    UrlSink sink;
    QProcess daemon;
    std::optional<QDBusConnection> bus;
    const support::FileURL file = support::FileURL::fromPath("/home/nutzer/Rechnungen/März 2024.pdf");
};

TEST_F(DesktopServicesTest, OpensFilesAndRevealsThemInTheFileManagerOrTheirFolder) {
    auto desktop = ui::systemDesktopServices(*bus);
    EXPECT_TRUE(desktop->open(file));
    ASSERT_EQ(sink.urls.size(), 1);
    EXPECT_EQ(sink.urls[0], QUrl::fromLocalFile(QStringLiteral("/home/nutzer/Rechnungen/März 2024.pdf")));

    // No file manager on the bus: the folder opens instead.
    EXPECT_TRUE(desktop->reveal(file));
    ASSERT_EQ(sink.urls.size(), 2);
    EXPECT_EQ(sink.urls[1], QUrl::fromLocalFile(QStringLiteral("/home/nutzer/Rechnungen")));

    FakeFileManager manager;
    ASSERT_TRUE(bus->registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(bus->registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                    QDBusConnection::ExportAllSlots));
    EXPECT_TRUE(desktop->reveal(file));
    EXPECT_EQ(manager.shown, QStringList{QStringLiteral("file:///home/nutzer/Rechnungen/M%C3%A4rz%202024.pdf")});
    EXPECT_EQ(sink.urls.size(), 2) << "the folder opened although the file manager answered";
    bus->unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    bus->unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

// The sign-in page the application's own Gmail intake opens, and a file,
// reach the test run's stand-in and no program of the machine.
TEST(FakeDesktopOpener, TakesWhatTheApplicationHandsTheDesktop) {
    const auto before = testing::fakeDesktopOpenerRequests().size();
    const std::string signIn = "https://accounts.google.com/o/oauth2/v2/auth?client_id=vz";
    EXPECT_TRUE(GmailSourceEnvironment::production().openURL(signIn));
    EXPECT_TRUE(ui::systemDesktopServices()->open(support::FileURL::fromPath("/home/nutzer/Rechnung.pdf")));
    const auto requests = testing::fakeDesktopOpenerRequests().mid(before);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0], QUrl(QString::fromStdString(signIn)));
    EXPECT_EQ(requests[1], QUrl::fromLocalFile(QStringLiteral("/home/nutzer/Rechnung.pdf")));
}

// A desktop with no program to open files with (no launcher on the path, no
// file manager on the bus): both requests say they were not taken, and the
// status line names the file.
TEST_F(DesktopServicesTest, WithoutAProgramForItNeitherRequestIsTaken) {
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    support::testing::TemporaryFolder empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(empty.path()));
    auto desktop = ui::systemDesktopServices(*bus);
    const bool opened = desktop->open(file);
    const bool revealed = desktop->reveal(file);
    qputenv("PATH", path);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(revealed);
    EXPECT_TRUE(sink.urls.isEmpty());
    EXPECT_EQ(ui::desktopFailureMessage(ui::DesktopRequest::open, file),
              "Keine Anwendung zum \u00D6ffnen gefunden: /home/nutzer/Rechnungen/M\u00E4rz 2024.pdf");
    EXPECT_EQ(ui::desktopFailureMessage(ui::DesktopRequest::reveal, file),
              "Kein Dateimanager zum Anzeigen gefunden: /home/nutzer/Rechnungen/M\u00E4rz 2024.pdf");
}

// "PDF ansehen" and "Datei öffnen": a file that is gone is named as gone and
// never handed to the desktop, which would only say that it has no program
// for it; a file that is there goes to the desktop, whose refusal names the
// missing program.
TEST(OpenInDesktop, NamesAFileThatIsGoneAndHandsOverOnlyAFileThatIsThere) {
    support::testing::TemporaryFolder folder;
    const std::string name = "M\u00E4rz \u201ERechnung\u201C 2024.pdf";
    struct Case {
        const char* what;
        bool there;
        bool programFound;
        std::optional<std::string> said;
    };
    const std::string path = folder / name;
    const Case cases[] = {
        {"there and opened", true, true, std::nullopt},
        {"there, no program", true, false, "Keine Anwendung zum \u00D6ffnen gefunden: " + path},
        {"gone", false, true, "Die Datei \u201E" + name + "\u201C ist nicht mehr vorhanden."},
        {"gone, no program either", false, false, "Die Datei \u201E" + name + "\u201C ist nicht mehr vorhanden."},
    };
    const support::FileURL file = support::FileURL::fromPath(path);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        if (test.there)
            support::testing::writeFile(path, "%PDF-1.4");
        else
            std::filesystem::remove(path);
        testing::DesktopServicesRecorder desktop;
        desktop.takesRequests = test.programFound;
        EXPECT_EQ(ui::openInDesktop(desktop, file), test.said);
        EXPECT_EQ(desktop.opened, test.there ? std::vector{file} : std::vector<support::FileURL>{});
    }
}

// A link whose file is gone leaves nothing to open either.
TEST(OpenInDesktop, ALinkToAFileThatIsGoneNamesTheLink) {
    support::testing::TemporaryFolder folder;
    std::filesystem::create_symlink(folder / "weg.pdf", folder / "Verkn\u00FCpfung.pdf");
    testing::DesktopServicesRecorder desktop;
    EXPECT_EQ(ui::openInDesktop(desktop, support::FileURL::fromPath(folder / "Verkn\u00FCpfung.pdf")),
              "Die Datei \u201EVerkn\u00FCpfung.pdf\u201C ist nicht mehr vorhanden.");
    EXPECT_TRUE(desktop.opened.empty());
}

}  // namespace
}  // namespace vaderuzuze

#include "desktop_services_tests.moc"
