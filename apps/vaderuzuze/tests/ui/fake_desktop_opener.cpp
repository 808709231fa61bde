/*
 * Routes the file, http and https addresses that Qt is asked to open to one process-wide object,
 * which appends them to a mutex-guarded list instead of starting a program.
 */
#include "fake_desktop_opener.hpp"

#include <QDesktopServices>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>

namespace vaderuzuze::testing {
namespace {

class FakeDesktopOpener final : public QObject {
    Q_OBJECT

public:
    QList<QUrl> requests() {
        QMutexLocker lock(&mutex_);
        return requests_;
    }

public slots:
    void open(const QUrl& url) {
        QMutexLocker lock(&mutex_);
        requests_.push_back(url);
    }

private:
    QMutex mutex_;
    QList<QUrl> requests_;
};

FakeDesktopOpener& opener() {
    // Allocated once and left undeleted, so the receiver registered with Qt stays valid until the
    // process ends.
    static FakeDesktopOpener* made = new FakeDesktopOpener;
    return *made;
}

}  // namespace

void installFakeDesktopOpener() {
    for (const char* scheme : {"file", "http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opener(), "open");
}

QList<QUrl> fakeDesktopOpenerRequests() { return opener().requests(); }

}  // namespace vaderuzuze::testing

#include "fake_desktop_opener.moc"
