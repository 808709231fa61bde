/*
 * A dialog for the mail source: client ID, sign-in, target folder, background switch and an
 * immediate fetch. Client ID, folder and switch live in the observed settings; the handlers write
 * there, and render() reads back from there which controls are usable. Sign-in and its removal run
 * as coroutines that report through reportWhenDone(), which copes with a dialog destroyed
 * meanwhile. Saving the folder as a root and fetching are coordinator operations started in a
 * later turn of the main loop, and the coordinator's busy and status signals bring their effects
 * back to render().
 */
#include "ui/connections/gmail_source_view.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QVBoxLayout>
#include <QCoroTask>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/mail/gmail_sign_in.hpp"
#include "coordinator/mail/gmail_source_settings.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/settings/observed_settings.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"
#include "ui/actions/root_operations.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::LibraryRoot;
using document_library::LibraryRootRole;

// A setting that was never written reads as an empty string, so the isEmpty() tests below cover
// both unset and cleared.
QString stored(const QString& key) { return ObservedSettings::shared().value(key, QString()).toString(); }

QLabel* caption(const QString& text, QWidget* parent, bool secondary) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    makeSmall(label);
    if (secondary) makeSecondary(label);
    return label;
}

// The call's failure text, or none on success: German as the worker
// threads' (failureOf), never a foreign exception's English what().
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> call) {
    // Catches everything, because the coroutine waiting on this one runs as a task whose handle
    // nobody keeps: an exception passed on would reach no one who could show it.
    try {
        co_await call;
    } catch (...) {
        // current_exception() yields the failure only inside the handler, so the text is made
        // here.
        co_return QString::fromStdString(localizedDescription(std::current_exception()));
    }
    co_return std::nullopt;
}

// The sheet may be closed before the service answers: the answer then
// reaches nobody. The service is kept until the call ends.
QCoro::Task<> reportWhenDone(QPointer<GmailSourceView> view, std::shared_ptr<GmailSignIn> service,
                             QCoro::Task<> call,
                             std::function<void(GmailSourceView&, std::optional<QString>)> done) {
    // `view`, `service` and `done` are parameters by value and so live in this coroutine's frame
    // across the wait, however long the service takes.
    const std::optional<QString> failure = co_await failureOf(std::move(call));
    service.reset();
    // Tested after the wait, since the dialog may have been destroyed during it; `done` may
    // therefore use the view it gets without a check of its own.
    if (view) done(*view, failure);
}

// A prefix test: searching backwards from position 0 can match only at the very start, so the
// prefix further inside the text does not count.
bool isFetchAnswer(const std::string& status) { return status.rfind(kMailFetchStatusPrefix, 0) == 0; }

}  // namespace

GmailSourceView::GmailSourceView(InboxCoordinator& model, std::shared_ptr<GmailSignIn> service,
                                 FolderChooser chooseFolder, QWidget* parent)
    : QDialog(parent), model_(model), answers_(model_, isFetchAnswer(model_.status())), service_(std::move(service)),
      chooseFolder_(std::move(chooseFolder)) {
    setObjectName(QStringLiteral("gmailSourceView"));
    build();
    // The settings object is shared, so this also reports changes made outside this dialog.
    connect(&ObservedSettings::shared(), &ObservedSettings::changed, this, &GmailSourceView::settingChanged);
    for (auto signal : {&InboxCoordinator::busyChanged, &InboxCoordinator::statusWritten})
        connect(&model_, signal, this, &GmailSourceView::render);
    render();
}

// The form for the application: the shared sign-in service and the system's folder dialog. The
// other constructor takes both as arguments, so they can be replaced.
GmailSourceView::GmailSourceView(InboxCoordinator& model, QWidget* parent)
    : GmailSourceView(model, sharedGmailSignIn(), fileDialogFolderChooser(), parent) {}

void GmailSourceView::build() {
    setFixedWidth(650);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // One container so that a running sign-in disables everything at once.
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(28, 28, 28, 28);
    stack->setSpacing(16);

    auto* title = plainLabel(QStringLiteral("Gmail als Eingangsquelle"), content_);
    makeBold(title, 1.3);
    stack->addWidget(title);
    auto* intro = plainLabel(
        QStringLiteral("PDF-Anhänge werden als lokale Kopien übernommen. E-Mails werden weder geändert noch gelöscht."),
        content_);
    intro->setWordWrap(true);
    stack->addWidget(intro);

    clientID_ = new QLineEdit(content_);
    clientID_->setObjectName(QStringLiteral("clientID"));
    clientID_->setPlaceholderText(QStringLiteral("Eigene Google-OAuth-Desktop-Client-ID"));
    clientID_->setText(stored(gmail_keys::clientID));
    // textEdited fires for the user's typing only, not for setText(). Loading the saved ID above
    // and following a change in settingChanged() therefore write nothing back to the settings.
    connect(clientID_, &QLineEdit::textEdited, this, &GmailSourceView::clientIDEdited);
    stack->addWidget(clientID_);

    secret_ = new QLineEdit(content_);
    secret_->setObjectName(QStringLiteral("secret"));
    // What is typed shows as dots. The field is never filled from a stored value; signIn() reads
    // it and empties it when the call ends.
    secret_->setEchoMode(QLineEdit::Password);
    secret_->setPlaceholderText(QStringLiteral("Client-Secret, falls für deinen Desktop-Client erforderlich"));
    stack->addWidget(secret_);

    stack->addWidget(caption(QStringLiteral("Die Client-ID bleibt lokal gespeichert. Anmeldung und ein eingegebenes "
                                            "Client-Secret liegen ausschließlich im eigenen "
                                            "Vaderuzuze-Schlüsselbundeintrag."),
                             content_, true));

    auto* account = new QHBoxLayout;
    connect_ = new QPushButton(QStringLiteral("Mit Google verbinden…"), content_);
    connect_->setObjectName(QStringLiteral("connect"));
    connect(connect_, &QPushButton::clicked, this, &GmailSourceView::signIn);
    disconnect_ = new QPushButton(QStringLiteral("Lokale Anmeldung entfernen"), content_);
    disconnect_->setObjectName(QStringLiteral("disconnect"));
    connect(disconnect_, &QPushButton::clicked, this, &GmailSourceView::removeSignIn);
    account->addWidget(connect_);
    account->addWidget(disconnect_);
    account->addStretch(1);
    stack->addLayout(account);

    auto* folder = new QHBoxLayout;
    chooseDirectory_ = new QPushButton(QStringLiteral("Lokalen Eingangsordner wählen…"), content_);
    chooseDirectory_->setObjectName(QStringLiteral("chooseDirectory"));
    connect(chooseDirectory_, &QPushButton::clicked, this, &GmailSourceView::chooseDirectory);
    directory_ = selectableLabel(QString(), content_);
    directory_->setObjectName(QStringLiteral("directory"));
    directory_->setWordWrap(true);
    makeSmall(directory_);
    folder->addWidget(chooseDirectory_);
    folder->addWidget(directory_, 1);
    stack->addLayout(folder);

    enabled_ = new QCheckBox(QStringLiteral("Gmail im Hintergrund abrufen (frühestens alle 5 Minuten)"), content_);
    enabled_->setObjectName(QStringLiteral("enabled"));
    enabled_->setChecked(ObservedSettings::shared().value(gmail_keys::backgroundEnabled, false).toBool());
    // Connected after the saved state was set: toggled also fires for setChecked(), and opening
    // the dialog with the switch on would otherwise activate the source anew.
    connect(enabled_, &QCheckBox::toggled, this, &GmailSourceView::switchToggled);
    stack->addWidget(enabled_);

    stack->addWidget(caption(QStringLiteral("Nur neue Nachrichten seit der ersten Aktivierung werden übernommen; "
                                            "kein Import der älteren Mailhistorie."),
                             content_, true));
    stack->addWidget(caption(QStringLiteral("Pro Abruf höchstens 75 Nachrichten, 50 neue Anhänge und 50 MiB. Die "
                                            "anschließende Ablage folgt deinen ausdrücklich freigegebenen Prüf- "
                                            "und Automatikregeln."),
                             content_, true));

    noteLabel_ = selectableLabel(QString(), content_);
    noteLabel_->setObjectName(QStringLiteral("note"));
    noteLabel_->setWordWrap(true);
    makeSmall(noteLabel_);
    // Hidden until there is a note, so that it leaves no gap; render() shows it once note_ has
    // text.
    noteLabel_->hide();
    stack->addWidget(noteLabel_);

    status_ = caption(QString(), content_, true);
    status_->setObjectName(QStringLiteral("status"));
    // An empty status still takes its line, so the sheet does not jump.
    status_->setMinimumHeight(status_->fontMetrics().lineSpacing());
    stack->addWidget(status_);

    auto* bottom = new QHBoxLayout;
    close_ = new QPushButton(QStringLiteral("Schließen"), content_);
    close_->setObjectName(QStringLiteral("close"));
    close_->setAutoDefault(false);
    connect(close_, &QPushButton::clicked, this, &GmailSourceView::reject);
    fetch_ = new QPushButton(QStringLiteral("Jetzt abrufen"), content_);
    fetch_->setObjectName(QStringLiteral("fetch"));
    connect(fetch_, &QPushButton::clicked, this, &GmailSourceView::fetchNow);
    bottom->addWidget(close_);
    bottom->addStretch(1);
    bottom->addWidget(fetch_);
    stack->addLayout(bottom);
    // No button takes Return for itself: Return in the client ID field
    // must not start a sign-in or close the sheet.
    for (auto* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
}

// Escape, the window's close button and the dialog's own button all end up here. While a sign-in
// runs none of them closes the dialog.
void GmailSourceView::reject() {
    if (working_) return;
    QDialog::reject();
}

// Brings the controls in line with the settings, the coordinator and the fields of this view; it
// writes no setting, so it can run after any change. The switch needs a client ID and a folder, a
// fetch also needs an idle coordinator, and connecting needs just the ID.
void GmailSourceView::render() {
    const QString clientID = stored(gmail_keys::clientID);
    const QString directory = stored(gmail_keys::directory);
    // A disabled container disables its children whatever their own flags say, so the lines below
    // need not look at working_.
    content_->setEnabled(!working_);
    connect_->setEnabled(!clientID.isEmpty());
    enabled_->setEnabled(!clientID.isEmpty() && !directory.isEmpty());
    fetch_->setEnabled(!clientID.isEmpty() && !directory.isEmpty() && !model_.busy());
    directory_->setText(directory.isEmpty() ? QStringLiteral("Noch kein Zielordner") : directory);
    noteLabel_->setText(note_);
    noteLabel_->setVisible(!note_.isEmpty());
    // The coordinator's status is shown only once answers_ reports an answer; until then the line
    // stays empty.
    status_->setText(answers_.answered() ? QString::fromStdString(model_.status()) : QString());
}

void GmailSourceView::settingChanged(const QString& key) {
    if (key == gmail_keys::clientID) {
        const QString clientID = stored(gmail_keys::clientID);
        // While the user types, the field already holds the stored text. Setting it again would
        // move the cursor to the end, which disturbs an edit in the middle.
        if (clientID_->text() != clientID) clientID_->setText(clientID);
    } else if (key == gmail_keys::backgroundEnabled) {
        const bool on = ObservedSettings::shared().value(gmail_keys::backgroundEnabled, false).toBool();
        // Another part's write is shown, not acted on: no activation here.
        const QSignalBlocker quiet(enabled_);
        enabled_->setChecked(on);
    } else if (key != gmail_keys::directory) {
        // Other settings change nothing here. The folder's key has no control to update and goes
        // straight on to render(), which reads the path itself.
        return;
    }
    render();
}

void GmailSourceView::clientIDEdited(const QString& text) {
    // Stored at every keystroke, not on leaving the field: the buttons are enabled by the stored
    // ID, and a sign-in uses that one too.
    ObservedSettings::shared().setValue(gmail_keys::clientID, text);
}

void GmailSourceView::switchToggled(bool on) {
    ObservedSettings::shared().setValue(gmail_keys::backgroundEnabled, on);
    // Runs only when the switch is turned on by a signal that was let through; settingChanged()
    // blocks the signal while it follows a change. Turning it off just stores the flag.
    if (on) GmailSourceSettings::activate(stored(gmail_keys::clientID), false);
}

void GmailSourceView::setNote(const QString& note) {
    note_ = note;
    render();
}

void GmailSourceView::signIn() {
    // Set before the call is started: a coroutine runs at once up to its first wait, so a call
    // that fails immediately may clear the flag before this function returns.
    working_ = true;
    render();
    const std::string clientID = stored(gmail_keys::clientID).toStdString();
    std::string secret = secret_->text().toStdString();
    // The returned task is not kept; the coroutine runs on by itself and holds the service through
    // its own shared pointer.
    reportWhenDone(this, service_, service_->connect(clientID, std::move(secret)),
                   [](GmailSourceView& view, std::optional<QString> failure) {
                       view.working_ = false;
                       // Emptied after a failure as well as a success, so another attempt needs
                       // the secret typed again.
                       view.secret_->clear();
                       // The failure's text if there is one, otherwise the message of success.
                       // setNote() also renders, which enables the dialog again now that working_
                       // is false.
                       view.setNote(failure.value_or(
                           QStringLiteral("Gmail verbunden. Der Hintergrundabruf bleibt separat freizugeben.")));
                   });
}

// Leaves working_ alone, so the dialog stays usable and can be closed while the removal runs; in
// that case the note is dropped.
void GmailSourceView::removeSignIn() {
    const std::string clientID = stored(gmail_keys::clientID).toStdString();
    reportWhenDone(this, service_, service_->disconnect(clientID),
                   [](GmailSourceView& view, std::optional<QString> failure) {
                       view.setNote(failure.value_or(QStringLiteral("Lokale Anmeldung entfernt.")));
                   });
}

void GmailSourceView::chooseDirectory() {
    FolderPanel panel;
    panel.confirmLabel = QStringLiteral("PDF-Kopien hier ablegen");
    panel.allowsCreatingFolders = true;
    // The panel runs its own loop: the chooser is a copy, and the sheet is
    // asked afterwards whether it is still there.
    QPointer<GmailSourceView> self(this);
    const FolderChooser choose = chooseFolder_;
    const auto chosen = choose(this, panel);
    // Nothing chosen leaves the settings as they were. When the dialog itself is gone, no member
    // may be touched any more, which is why this test comes before all further work.
    if (!chosen || !self) return;
    // Links are resolved first, so that the setting, the comparison below and a new root all use
    // one path. A folder picked through a link is then compared by its real location.
    const std::string resolved = support::resolvingSymlinks(chosen->path());
    const auto location = support::FileURL::fromPath(resolved, true);
    // Stored before the search for a watched folder, which may return early: a folder that is
    // watched already still becomes the mail folder.
    ObservedSettings::shared().setValue(gmail_keys::directory, QString::fromStdString(resolved));
    // Read after the panel has closed, since the roots may have changed while its loop ran.
    const auto& roots = model_.roots();
    // A folder already watched keeps its role and settings, whatever they are.
    if (std::any_of(roots.begin(), roots.end(), [&location](const LibraryRoot& root) { return root.url == location; }))
        return;
    // Filing may copy the saved attachments but never move them away, and
    // nothing of them goes to the AI without the user's consent.
    LibraryRoot root(support::UUID::random(), location, LibraryRootRole::inbox, true, false);
    // No follow-up is given: the setting was written above, and the dialog shows the folder from
    // there.
    startSaveRoot(model_, std::move(root));
}

void GmailSourceView::fetchNow() {
    // The closure captures nothing of the dialog, so closing it does not disturb a fetch. The
    // outcome comes back as the coordinator's status, which render() picks up.
    startLater(model_, [](InboxCoordinator& coordinator) { return coordinator.fetchMail(true); });
}

}  // namespace vaderuzuze::ui
