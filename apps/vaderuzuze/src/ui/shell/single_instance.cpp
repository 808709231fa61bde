#include "ui/shell/single_instance.hpp"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_updater/relaunch.hpp"
#include "coordinator/settings/app_data_folder.hpp"

namespace vaderuzuze::ui {
namespace {

const char* const kShowRequest = "show main\n";
constexpr int kConnectAttempts = 50;
constexpr unsigned long kConnectPauseMs = 100;
constexpr int kRelaunchWaitMs = 30'000;
constexpr int kRelaunchPollMs = 50;

std::runtime_error startFailure(const QString& path, int error) {
    return std::runtime_error("Vaderuzuze kann nicht starten: Die Sperrdatei \u201E" + path.toStdString() +
                              "\u201C ist nicht nutzbar (" + std::strerror(error) + ").");
}

void makeFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    // Each missing level, private to the user.
    for (qsizetype slash = path.indexOf('/', 1); ; slash = path.indexOf('/', slash + 1)) {
        const QByteArray level = slash < 0 ? path : path.left(slash);
        if (::mkdir(level.constData(), 0700) != 0 && errno != EEXIST) throw startFailure(folder, errno);
        if (slash < 0) break;
    }
}

// An update's relaunch names the instance it replaces; that one is quitting,
// so this one waits for its lock instead of handing over to it. The mark is
// taken off, so that nothing this instance starts inherits it.
bool relaunchedAfterUpdate() {
    const bool relaunched = !qEnvironmentVariableIsEmpty(app_updater::kRelaunchAfterVariable);
    qunsetenv(app_updater::kRelaunchAfterVariable);
    return relaunched;
}

// True with the lock held. Errors other than a taken lock leave errno set.
bool takeLock(int descriptor, bool waitForQuittingInstance) {
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK || !waitForQuittingInstance) return false;
    for (int waited = 0; waited < kRelaunchWaitMs; waited += kRelaunchPollMs) {
        QThread::msleep(kRelaunchPollMs);
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK) return false;
    }
    errno = EWOULDBLOCK;
    return false;
}

}  // namespace

QString SingleInstance::defaultFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/'))
        return QDir::cleanPath(QFile::decodeName(runtime) + QStringLiteral("/Vaderuzuze"));
    return QDir::cleanPath(QString::fromStdString(applicationDataFolder().path()));
}

SingleInstance::SingleInstance(const QString& folder, QObject* parent) : QObject(parent), folder_(folder) {
    makeFolder(folder_);
    const QByteArray lock = QFile::encodeName(lockPath());
    // Close-on-exec: a spawned gs or agent must not keep the lock alive
    // after this process has gone.
    lockDescriptor_ = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockDescriptor_ < 0) throw startFailure(lockPath(), errno);
    if (takeLock(lockDescriptor_, relaunchedAfterUpdate())) {
        listen();
        return;
    }
    const int error = errno;
    ::close(lockDescriptor_);
    lockDescriptor_ = -1;
    if (error != EWOULDBLOCK) throw startFailure(lockPath(), error);
    role_ = Role::later;
    // The first instance may be starting and not yet listening; a later
    // launch that reaches nobody ends all the same: the running one owns
    // the library either way.
    askFirstToShow();
}

SingleInstance::~SingleInstance() {
    server_.close();
    if (lockDescriptor_ >= 0) ::close(lockDescriptor_);
}

QString SingleInstance::lockPath() const { return folder_ + QStringLiteral("/instance.lock"); }
QString SingleInstance::socketPath() const { return folder_ + QStringLiteral("/instance.socket"); }

void SingleInstance::listen() {
    // A socket left by a killed instance: the lock proves nobody serves it.
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath())) return;  // Still the only instance; relaunching cannot reach it.
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_.nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            auto answer = [this, client] {
                if (!client->canReadLine()) return;
                if (client->readLine() == kShowRequest) emit showRequested();
                client->disconnectFromServer();
            };
            connect(client, &QLocalSocket::readyRead, this, answer);
            answer();
        }
    });
}

bool SingleInstance::askFirstToShow() const {
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(1000)) {
            socket.write(kShowRequest);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
            return sent;
        }
        QThread::msleep(kConnectPauseMs);
    }
    return false;
}

}  // namespace vaderuzuze::ui
