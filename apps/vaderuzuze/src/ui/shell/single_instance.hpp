#pragma once
// One running instance per user: two processes would run two coordinators
// on one library (double watching, double automatic filing). The first
// launch holds an exclusive lock on a file in the user's runtime folder for
// its whole life and listens on a local socket beside it; a later launch
// finds the lock taken, asks the first one to show its main window and
// ends. The kernel drops the lock with the process, however it ends. A
// launch that an update's relaunch made (VADERUZUZE_RELAUNCH_AFTER) waits up
// to 30 seconds for the quitting instance's lock instead.
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace vaderuzuze::ui {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Role { first, later };

    // "$XDG_RUNTIME_DIR/Vaderuzuze", or the data folder where the session
    // has no runtime folder.
    static QString defaultFolder();

    // Takes the lock in `folder` (made 0700 when missing). The first
    // instance listens for later launches from here on; a later one has
    // asked the first to show its window when this returns. Throws
    // std::runtime_error with a German message when neither is possible.
    explicit SingleInstance(const QString& folder = defaultFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const noexcept { return role_; }
    QString lockPath() const;
    QString socketPath() const;

signals:
    // A later launch asked for the main window.
    void showRequested();

private:
    void listen();
    bool askFirstToShow() const;

    QString folder_;
    Role role_ = Role::first;
    int lockDescriptor_ = -1;
    QLocalServer server_;
};

}  // namespace vaderuzuze::ui
