#pragma once
// The settings window: the product's title, the switch that starts the
// application at login with a note when that did not fully work, what
// closing and quitting do (only where a tray keeps the application running
// without its window: elsewhere closing the window quits), the update row
// and the version line. 430 pixels wide; its height is its content's.
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "app_updater/app_updater.hpp"
#include "launch_at_login/launch_at_login_manager.hpp"

class QCheckBox;
class QLabel;
class QShowEvent;

namespace vaderuzuze::ui {

class VaderuzuzeSettings final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 430;
    static constexpr const char* kTitle = "Vaderuzuze";
    static constexpr const char* kLaunchAtLogin = "Beim Anmelden starten";
    static constexpr const char* kClosingAndQuitting =
        "Das Schlie\u00DFen des Fensters l\u00E4sst die \u00DCberwachung weiterlaufen. Beenden stoppt sie.";
    // Shown while the system waits for the user to allow the login item.
    static constexpr const char* kApprovalNote = "Bitte im Autostart des Systems erlauben.";

    // The version line's text, asked each time the window is shown.
    using VersionLine = std::function<QString()>;
    // Whether the desktop shows tray icons, asked each time the window is
    // shown; none: the desktop's own answer.
    using TrayShown = std::function<bool()>;

    // The switch starts as the login item stands now; the note empty.
    VaderuzuzeSettings(std::unique_ptr<LaunchAtLoginManaging> loginItem, app_updater::AppUpdater& updater,
                       VersionLine versionLine, TrayShown trayShown = {}, QWidget* parent = nullptr);
    ~VaderuzuzeSettings() override;

    bool login() const noexcept { return login_; }
    const QString& note() const noexcept { return note_; }

    // What turning the switch does: the login item is changed at once, and
    // the switch and the note show what the system made of it. A failure
    // puts the switch back and shows the reason in the note.
    void setLogin(bool on);

    // The sentence on closing and quitting only where a tray shows now, and
    // the height fitted to it: done each time the window is shown, and by
    // whoever places the window before it is shown.
    void fitToDesktop();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showNote(const QString& note);
    void fitHeight();

    std::unique_ptr<LaunchAtLoginManaging> loginItem_;
    VersionLine versionLine_;
    TrayShown trayShown_;
    bool login_ = false;
    QString note_;
    QCheckBox* loginSwitch_;
    QLabel* closingAndQuitting_;
    QLabel* noteLabel_;
    QLabel* versionLabel_;
};

}  // namespace vaderuzuze::ui
