#include "ui/shell/vaderuzuze_settings.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <utility>

#include "ui/shell/app_update_settings_view.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {

VaderuzuzeSettings::VaderuzuzeSettings(std::unique_ptr<LaunchAtLoginManaging> loginItem,
                                       app_updater::AppUpdater& updater, VersionLine versionLine,
                                       TrayShown trayShown, QWidget* parent)
    : QWidget(parent), loginItem_(std::move(loginItem)), versionLine_(std::move(versionLine)),
      trayShown_(trayShown ? std::move(trayShown) : TrayShown(&QSystemTrayIcon::isSystemTrayAvailable)) {
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QString::fromUtf8(kTitle));
    setFixedWidth(kWidth);
    login_ = shouldEnableToggle(loginItem_->currentState());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    QLabel* title = plainLabel(QString::fromUtf8(kTitle), this);
    title->setObjectName(QStringLiteral("title"));
    makeHeading(title, 1.6);
    column->addWidget(title);

    loginSwitch_ = new QCheckBox(QString::fromUtf8(kLaunchAtLogin), this);
    loginSwitch_->setObjectName(QStringLiteral("login"));
    loginSwitch_->setChecked(login_);
    column->addWidget(loginSwitch_);

    // True only where a tray keeps the application running: elsewhere
    // closing the window quits, and stops the watching.
    closingAndQuitting_ = plainLabel(QString::fromUtf8(kClosingAndQuitting), this);
    closingAndQuitting_->setObjectName(QStringLiteral("closingAndQuitting"));
    closingAndQuitting_->setWordWrap(true);
    column->addWidget(closingAndQuitting_);

    // The note shows the system's reason, which may hold anything: plain
    // text only, wrapped so that a long reason is read whole.
    noteLabel_ = plainLabel(QString(), this);
    noteLabel_->setObjectName(QStringLiteral("loginNote"));
    noteLabel_->setWordWrap(true);
    makeOrange(noteLabel_);
    noteLabel_->hide();
    column->addWidget(noteLabel_);

    auto* updates = new AppUpdateSettingsView(updater, this);
    updates->setObjectName(QStringLiteral("updateSettings"));
    column->addWidget(updates);

    versionLabel_ = selectableLabel(QString(), this);
    versionLabel_->setObjectName(QStringLiteral("versionLine"));
    // Reached with Tab, selected with the keyboard and copied like any text.
    versionLabel_->setTextInteractionFlags(versionLabel_->textInteractionFlags() | Qt::TextSelectableByKeyboard);
    versionLabel_->setFocusPolicy(Qt::StrongFocus);
    makeSmall(versionLabel_);
    column->addWidget(versionLabel_);

    connect(loginSwitch_, &QCheckBox::toggled, this, &VaderuzuzeSettings::setLogin);
    versionLabel_->setText(versionLine_());
    fitToDesktop();
}

VaderuzuzeSettings::~VaderuzuzeSettings() = default;

void VaderuzuzeSettings::fitToDesktop() {
    // A tray may have come or gone since the window was last shown.
    closingAndQuitting_->setVisible(trayShown_());
    fitHeight();
}

void VaderuzuzeSettings::setLogin(bool on) {
    try {
        const LaunchAtLoginState state = loginItem_->update(on);
        login_ = shouldEnableToggle(state);
        showNote(state == LaunchAtLoginState::requiresApproval ? QString::fromUtf8(kApprovalNote) : QString());
    } catch (const support::Error& error) {
        showNote(QString::fromStdString(error.description()));
    }
    // The switch shows what stands now, without turning it a second time.
    const QSignalBlocker quiet(loginSwitch_);
    loginSwitch_->setChecked(login_);
}

void VaderuzuzeSettings::showEvent(QShowEvent* event) {
    versionLabel_->setText(versionLine_());
    fitToDesktop();
    QWidget::showEvent(event);
}

void VaderuzuzeSettings::showNote(const QString& note) {
    note_ = note;
    noteLabel_->setText(note);
    noteLabel_->setVisible(!note.isEmpty());
    fitHeight();
}

void VaderuzuzeSettings::fitHeight() {
    QLayout* column = layout();
    column->activate();
    const int height =
        column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth) : column->totalSizeHint().height();
    setFixedHeight(height);
}

}  // namespace vaderuzuze::ui
