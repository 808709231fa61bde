#pragma once
// The filing profile panel: the profile editor, the stored profiles with
// their actions, and the way to the exact-copies screen, which opens inside
// the panel with a way back, so that the panel works wherever it is shown
// (the main window's profiles screen, or a sheet of the review sheet).
//
// While the panel is on screen it holds back update installation: it is
// registered with the update gate under an identifier of its own from the
// moment it is shown until it is hidden or destroyed. A minimised window
// keeps it registered.
#include <QWidget>

#include <optional>
#include <vector>

#include "document_library/filing_profile.hpp"
#include "support/uuid.hpp"
#include "ui/widgets/folder_chooser.hpp"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class ExactCopiesView;
class FilingProfileEditor;
class VaderuzuzeUpdates;

namespace profile_texts {
inline constexpr const char* kProfilesSection = "Profile";
inline constexpr const char* kNoProfiles = "Noch keine best\u00E4tigten Profile.";
inline constexpr const char* kAutomationActive = "Automatisierung aktiv";
inline constexpr const char* kReviewOnly = "Nur Review";
inline constexpr const char* kFolders = " Ordner \u00B7 ";
inline constexpr const char* kTargets = " Ziele \u00B7 ";
inline constexpr const char* kKeepsOriginal = "Original behalten";
inline constexpr const char* kMovesOriginal = "Original verschieben";
inline constexpr const char* kEdit = "Bearbeiten";
inline constexpr const char* kDisableAutomation = "Automatisierung deaktivieren";
inline constexpr const char* kEnableAutomation = "Automatisierung aktivieren";
inline constexpr const char* kRemoveProfile = "Profil entfernen";
inline constexpr const char* kCopiesSection = "Exakte Kopien";
inline constexpr const char* kCopiesLink = "Konkrete Kopie-Paare pr\u00FCfen und best\u00E4tigen";
inline constexpr const char* kBack = "Zur\u00FCck";
}  // namespace profile_texts

struct FilingProfilesServices {
    // None: Qt's folder dialog.
    FolderChooser chooseFolder;
    // None: the application's gate.
    VaderuzuzeUpdates* updates = nullptr;
};

class FilingProfilesView final : public QWidget {
    Q_OBJECT

public:
    // The seed, a draft built from a reviewed document, is loaded into the
    // editor the first time the panel is shown, and never again.
    FilingProfilesView(InboxCoordinator& model, std::optional<document_library::FilingProfile> seed,
                       QWidget* parent = nullptr);
    FilingProfilesView(InboxCoordinator& model, std::optional<document_library::FilingProfile> seed,
                       FilingProfilesServices services, QWidget* parent = nullptr);
    ~FilingProfilesView() override;

    FilingProfileEditor& editor() const noexcept { return *editor_; }
    const support::UUID& updaterEditorID() const noexcept { return updaterEditorID_; }
    bool seeded() const noexcept { return seeded_; }

    // Opens the exact-copies screen afresh inside the panel.
    void showExactCopies();
    // Back from it to the profiles, as they were left.
    void showProfiles();
    // The exact-copies screen while it is open.
    ExactCopiesView* exactCopies() const noexcept { return copies_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildForm();
    QWidget* buildCopiesPage();
    void renderProfiles();
    QWidget* profileRow(const document_library::FilingProfile& profile, QWidget* parent);
    void orderTabs();
    VaderuzuzeUpdates& updates() const;

    InboxCoordinator& model_;
    const std::optional<document_library::FilingProfile> seed_;
    FilingProfilesServices services_;
    const support::UUID updaterEditorID_ = support::UUID::random();
    bool seeded_ = false;
    bool registered_ = false;

    QStackedWidget* pages_ = nullptr;
    QWidget* form_ = nullptr;
    FilingProfileEditor* editor_ = nullptr;
    QLabel* noProfiles_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowLines_ = nullptr;
    std::vector<QPushButton*> rowButtons_;
    QPushButton* copiesLink_ = nullptr;
    QWidget* copiesPage_ = nullptr;
    QPushButton* back_ = nullptr;
    ExactCopiesView* copies_ = nullptr;
};

}  // namespace vaderuzuze::ui
