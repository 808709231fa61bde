/*
 * Builds the update row and keeps it in step with the updater. User input goes straight to the
 * updater, and its change signal leads to refresh, which reads the toggle, the message and the
 * button's state back from it.
 */
#include "ui/shell/app_update_settings_view.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

// The row's smaller, quieter text.
QLabel* calloutLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    makeSmall(label);
    makeSecondary(label);
    return label;
}

}  // namespace

AppUpdateSettingsView::AppUpdateSettingsView(app_updater::AppUpdater& updater, QWidget* parent)
    : QWidget(parent), updater_(&updater) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(12);

    automaticChecks_ = new QCheckBox(QString::fromUtf8(kAutomaticChecks), this);
    automaticChecks_->setObjectName(QStringLiteral("automaticChecks"));
    column->addWidget(automaticChecks_);

    QLabel* caption = calloutLabel(QString::fromUtf8(kCaption), this);
    caption->setObjectName(QStringLiteral("updateCaption"));
    column->addWidget(caption);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    message_ = calloutLabel(QString(), this);
    message_->setObjectName(QStringLiteral("updateMessage"));
    row->addWidget(message_, 1, Qt::AlignVCenter);
    // While the message is hidden, this stretch takes the free width and keeps the button at the
    // row's end.
    row->addStretch();
    checkForUpdates_ = new QPushButton(QString::fromUtf8(kCheckForUpdates), this);
    checkForUpdates_->setObjectName(QStringLiteral("checkForUpdates"));
    checkForUpdates_->setAutoDefault(false);
    row->addWidget(checkForUpdates_, 0, Qt::AlignVCenter);
    column->addLayout(row);

    // The updater signals after each change, so the values read are the new
    // ones; writing the toggle's own value back raises no second write.
    connect(&updater, &app_updater::AppUpdater::changed, this, &AppUpdateSettingsView::refresh);
    connect(automaticChecks_, &QCheckBox::toggled, this, [this](bool on) {
        if (updater_) updater_->setAutomaticallyChecksForUpdates(on);
    });
    connect(checkForUpdates_, &QPushButton::clicked, this, [this] {
        if (updater_) updater_->checkForUpdates();
    });
    // Fills the controls for the first time, as no change has been signalled yet.
    refresh();
}

void AppUpdateSettingsView::refresh() {
    // Once the updater is destroyed, the controls keep what they last showed.
    if (!updater_) return;
    const std::optional<std::string>& error = updater_->configurationError();
    {
        // Only the write from here is silenced; the blocker ends with this scope, so a click by
        // the user still reaches the updater.
        const QSignalBlocker quiet(automaticChecks_);
        automaticChecks_->setChecked(updater_->automaticallyChecksForUpdates());
    }
    automaticChecks_->setEnabled(!error);
    // The reason as the updater wrote it: plain text, not looked up.
    message_->setText(error ? QString::fromStdString(*error) : QString());
    // Hidden rather than left empty when there is no error.
    message_->setVisible(error.has_value());
    // The updater alone decides this; the error is not consulted here.
    checkForUpdates_->setEnabled(updater_->canCheckForUpdates());
}

}  // namespace vaderuzuze::ui
