/*
 * Builds the windows a software update shows and passes the user's answers back through callbacks.
 * The found window and the message boxes are made, opened and forgotten: each deletes itself when
 * closed. Only the progress window is remembered, through weak pointers to it and to its bar, so
 * that later progress reports and the hiding call can reach it, and do nothing once the user has
 * closed it. Closing that window by hand counts as a cancel, while closing it from code must first
 * cut that connection.
 */
#include "ui/shell/update_dialogs.hpp"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

// Over whatever window the user works in; a top-level window otherwise.
QWidget* owner() { return QApplication::activeWindow(); }

// Shared frame of the found and the progress window. The caller fills the returned dialog and
// opens it; closing it deletes it, so a pointer kept beyond that has to be a weak one.
QDialog* updateWindow(const char* objectName) {
    auto* dialog = new QDialog(owner());
    dialog->setObjectName(QString::fromLatin1(objectName));
    dialog->setWindowTitle(QString::fromUtf8(UpdateDialogs::kTitle));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

void showMessage(QMessageBox::Icon icon, const QString& text, const char* objectName) {
    auto* box = new QMessageBox(icon, QString::fromUtf8(UpdateDialogs::kTitle), text, QMessageBox::Ok, owner());
    box->setObjectName(QString::fromLatin1(objectName));
    // Qt would otherwise guess the format, and an error text that looks like markup would be
    // rendered instead of shown as written.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once, unlike exec(); the box then lives on its own until it is closed.
    box->open();
}

}  // namespace

UpdateDialogs::UpdateDialogs(QString currentVersion) : currentVersion_(std::move(currentVersion)) {}

UpdateDialogs::~UpdateDialogs() {
    // Still set only if the window is open or about to be deleted: closing it, or the end of its
    // parent window, clears the weak pointer. Deleting does not go through reject, so the cancel
    // callback stays silent here.
    if (progress_) progress_->deleteLater();
}

void UpdateDialogs::showUpdateFound(const app_updater::FoundUpdate& update, std::function<void(bool)> reply) {
    QDialog* dialog = updateWindow("updateFound");
    auto* column = new QVBoxLayout(dialog);
    column->setSpacing(12);
    QLabel* heading = plainLabel(QStringLiteral("A new version of Vaderuzuze is available."), dialog);
    makeHeading(heading);
    column->addWidget(heading);
    // The build decides what is newer, so it stands beside the version.
    const QString version =
        QStringLiteral("%1 (%2)").arg(QString::fromStdString(update.version)).arg(update.build);
    // Version 2.1 with build 57 reads "2.1 (57)". Both texts go into one arg call, which fills the
    // places in a single pass, so a percent sign inside the version is not taken for a place.
    column->addWidget(plainLabel(currentVersion_.isEmpty()
                                     ? QStringLiteral("Vaderuzuze %1 is available.").arg(version)
                                     : QStringLiteral("Vaderuzuze %1 is available. You have %2.")
                                           .arg(version, currentVersion_),
                                 dialog));
    if (!update.notes.empty()) {
        // Release notes are plain text: markup in them shows as written.
        auto* notes = new QPlainTextEdit(QString::fromStdString(update.notes), dialog);
        notes->setObjectName(QStringLiteral("releaseNotes"));
        notes->setReadOnly(true);
        // Tab moves on to the buttons instead of being handled as text input.
        notes->setTabChangesFocus(true);
        notes->setMinimumSize(420, 140);
        column->addWidget(notes);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* later = new QPushButton(QString::fromUtf8(kLater), dialog);
    later->setObjectName(QStringLiteral("later"));
    // Buttons in a dialog are auto-default unless told otherwise, and a focused one would take the
    // default role away from the install button.
    later->setAutoDefault(false);
    auto* install = new QPushButton(QString::fromUtf8(kInstall), dialog);
    install->setObjectName(QStringLiteral("install"));
    install->setDefault(true);
    buttons->addWidget(later);
    buttons->addWidget(install);
    column->addLayout(buttons);
    QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(install, &QPushButton::clicked, dialog, &QDialog::accept);
    // Escape, the close button and "Later" all answer no, once.
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(reply));
    // The callback sits behind a shared pointer because a lambda's own captures are const. It is
    // swapped for an empty one before it runs, so a second finish, even one set off from inside
    // the reply, finds nothing to call.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer](int result) {
        if (*answer) std::exchange(*answer, {})(result == QDialog::Accepted);
    });
    dialog->open();
    // Otherwise the notes, created first, could take the first focus.
    install->setFocus();
}

void UpdateDialogs::showDownloadProgress(const app_updater::FoundUpdate& update, std::function<void()> cancel) {
    // At most one progress window exists: an earlier one closes without its cancel callback being
    // called.
    hideDownloadProgress();
    QDialog* dialog = updateWindow("updateProgress");
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(plainLabel(
        QStringLiteral("Downloading Vaderuzuze %1\u2026").arg(QString::fromStdString(update.version)), dialog));
    auto* bar = new QProgressBar(dialog);
    // The bar counts in thousandths, the same 1000 that setDownloadProgress scales to; change both
    // together.
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setMinimumWidth(360);
    column->addWidget(bar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* stop = new QPushButton(QString::fromUtf8(kCancel), dialog);
    stop->setObjectName(QStringLiteral("cancel"));
    // With this off, the window has no default button for Return to trigger.
    stop->setAutoDefault(false);
    buttons->addWidget(stop);
    column->addLayout(buttons);
    QObject::connect(stop, &QPushButton::clicked, dialog, &QDialog::reject);
    // Escape rejects the window too; hiding it after the download does not.
    QObject::connect(dialog, &QDialog::rejected, dialog, [cancel = std::move(cancel)] { cancel(); });
    progress_ = dialog;
    bar_ = bar;
    dialog->open();
}

void UpdateDialogs::setDownloadProgress(std::uint64_t received, std::uint64_t total) {
    // Reports may still arrive after the user closed the window, which leaves the bar null. A
    // total of zero means no share can be worked out, so the bar stays where it is.
    if (!bar_ || total == 0) return;
    // Multiplying first keeps the fraction: 3 MB of 12 MB gives 250, where dividing first would
    // give 0. A result above 1000 is ignored by the bar.
    bar_->setValue(static_cast<int>(received * 1000 / total));
}

void UpdateDialogs::hideDownloadProgress() {
    if (!progress_) return;
    QDialog* dialog = progress_;
    // Forgotten before it closes, so a nested call finds nothing left to hide.
    progress_ = nullptr;
    // Closing a visible dialog goes through reject, so without this a finished download would be
    // reported as cancelled.
    QObject::disconnect(dialog, &QDialog::rejected, nullptr, nullptr);
    dialog->close();
}

void UpdateDialogs::showUpToDate() {
    showMessage(QMessageBox::Information, QString::fromUtf8(kUpToDate), "updateUpToDate");
}

void UpdateDialogs::showUpdateError(const std::string& message) {
    showMessage(QMessageBox::Warning, QString::fromStdString(message), "updateError");
}

}  // namespace vaderuzuze::ui
