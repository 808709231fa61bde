#pragma once
// The tray's menu: the inbox's counts, the way back to the main window, a
// full check, pausing and resuming watching, cancelling a running AI
// analysis, the settings and quitting. It holds no state of its own: it is
// rebuilt from the coordinator whenever it is about to show and whenever
// the items, the busy flag or the profiles change; whether watching is
// active and whether an analysis runs are read while it is built. A
// rebuild from the same counts and flags keeps the entries there are.
//
// Main thread only.
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

// The numbers of the menu, from the coordinator's current state.
struct InboxMenuCounts {
    int ready = 0;      // ready items that are no archive hints
    int review = 0;     // review items that are no archive hints
    int waiting = 0;
    int completed = 0;
    int unseenCompleted = 0;
    int automatic = 0;  // completed items whose proposal was eligible for automation
    int activeProfiles = 0;

    static InboxMenuCounts of(const InboxCoordinator& model);
    bool operator==(const InboxMenuCounts&) const = default;
};

class InboxMenu final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kHeading = "Vaderuzuze \u00B7 lokal";
    static constexpr const char* kReady = "Bereit zur Freigabe: ";
    static constexpr const char* kReview = "Unklar: ";
    static constexpr const char* kWaiting = "Wartet: ";
    static constexpr const char* kCompleted = "Erledigt: ";
    static constexpr const char* kCompletedJoin = " \u00B7 ";
    static constexpr const char* kCompletedNew = " neu";
    static constexpr const char* kAutomatic = "Davon automatisch: ";
    static constexpr const char* kHistoryAndFolders = "Verlauf und Ordner \u00F6ffnen";
    static constexpr const char* kChecking = "Pr\u00FCfung l\u00E4uft\u2026";
    static constexpr const char* kActiveProfiles = " aktive Ablageprofile";
    static constexpr const char* kCheckNow = "Jetzt pr\u00FCfen";
    static constexpr const char* kPause = "Beobachtung pausieren";
    static constexpr const char* kResume = "Beobachtung fortsetzen";
    static constexpr const char* kCancelAnalysis = "KI-Analyse abbrechen";
    // The desktops' own German label of the entry that opens an
    // application's settings.
    static constexpr const char* kSettings = "Einstellungen\u2026";
    static constexpr const char* kQuit = "Vaderuzuze beenden";

    struct Actions {
        std::function<void()> openMainWindow;
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    InboxMenu(InboxCoordinator& model, Actions actions, QObject* parent = nullptr);
    ~InboxMenu() override;

    QMenu* menu() const { return menu_.get(); }
    void rebuild();

private:
    QAction* addText(const QString& text);
    // A chosen entry acts in the next turn of the loop, after the menu
    // has closed: what it changes may rebuild the menu, which deletes the
    // entry that is still reporting its choice.
    QAction* addItem(const QString& text, std::function<void()> act);
    void cancelAnalysis();

    QPointer<InboxCoordinator> model_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    // What the entries were built from: the same again builds the same
    // entries, so they stay (a scan pass asks for several rebuilds).
    struct Built {
        InboxMenuCounts counts;
        bool busy = false;
        bool watching = false;
        bool analysing = false;
        bool operator==(const Built&) const = default;
    };
    std::optional<Built> built_;
};

// The platform's keys for opening the settings, or Ctrl+, where it names
// none.
QList<QKeySequence> settingsShortcuts();
// The platform's quit keys, with Ctrl+Q always among them.
QList<QKeySequence> quitShortcuts();

}  // namespace vaderuzuze::ui
