#pragma once
// The first section of the filing profile panel: the form in which the user
// writes one filing profile (new, a stored one opened for editing, or a
// draft the review sheet seeded) and saves it through the coordinator. It
// owns the editor state; the watched folders it offers and derives from are
// the coordinator's, followed live.
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

#include "document_library/filing_profile.hpp"
#include "ui/profiles/filing_profile_editor_state.hpp"
#include "ui/widgets/folder_chooser.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

namespace profile_texts {
inline constexpr const char* kNewTitle = "Best\u00E4tigtes Filing-Profil";
inline constexpr const char* kEditTitle = "Profil bearbeiten";
inline constexpr const char* kProvider = "Anbieter";
inline constexpr const char* kContext = "Kontext";
inline constexpr const char* kProviderMatch = "Best\u00E4tigter Anbietertext im Dokument";
inline constexpr const char* kRecipientMatch = "Eindeutiger Rechnungsempf\u00E4nger (f\u00FCr Automatik erforderlich)";
inline constexpr const char* kAnchor = "Empf\u00E4nger-Anker";
inline constexpr const char* kAnchorBlock = "Nur im Rechnungsempf\u00E4nger-Block";
inline constexpr const char* kAnchorDocument = "Explizit im gesamten Dokument";
inline constexpr const char* kAnchorNote =
    "Die zweite Option ist nur f\u00FCr einen ausdr\u00FCcklich best\u00E4tigten Empf\u00E4nger ohne "
    "Rechnungsempf\u00E4nger-\u00DCberschrift gedacht.";
inline constexpr const char* kContextFolders = "G\u00FCltig f\u00FCr Ordner";
inline constexpr const char* kDestinations = "Freigegebene Ziele";
inline constexpr const char* kRemove = "Entfernen";
inline constexpr const char* kChooseFolder = "Zielordner ausw\u00E4hlen\u2026";
inline constexpr const char* kNaming = "Namensregel";
inline constexpr const char* kNamingDate = "Rechnungsdatum";
inline constexpr const char* kNamingKeep = "Bestehenden Dateinamen erhalten";
inline constexpr const char* kOriginal = "Original";
inline constexpr const char* kKeep = "Am bisherigen Ort behalten";
inline constexpr const char* kMove = "Nach Kopien in letztes Ziel verschieben";
inline constexpr const char* kMoveNote = "Die Arbeitskopien werden zuerst angelegt. Das Original wird danach nur bei "
                                         "erlaubter Quell\u00E4nderung verschoben.";
inline constexpr const char* kCompression = "Kompression f\u00FCr diesen Kontext vorschlagen";
inline constexpr const char* kSingleTargetNote =
    "Beim Verschieben in nur ein Ziel bleibt das Original bytegleich; Kompression ist daf\u00FCr nicht verf\u00FCgbar.";
inline constexpr const char* kAutomation = "Automatisierung ausdr\u00FCcklich aktivieren";
inline constexpr const char* kAutomationNote =
    "Die Automatisierung ist nur f\u00FCr vollst\u00E4ndige, eindeutig erkannte Rechnungen mit diesem Profil "
    "zul\u00E4ssig.";
inline constexpr const char* kCancel = "Abbrechen";
inline constexpr const char* kSaveNew = "Profil speichern";
inline constexpr const char* kSaveEdited = "\u00C4nderungen speichern";
}  // namespace profile_texts

class FilingProfileEditor final : public QWidget {
    Q_OBJECT

public:
    FilingProfileEditor(InboxCoordinator& model, FolderChooser chooseFolder, QWidget* parent = nullptr);

    // Replaces whatever the editor holds without asking.
    void beginEditing(const document_library::FilingProfile& profile, bool asDraft);
    // A new profile with a fresh draft id.
    void reset();
    // Lets the user pick one further destination folder.
    void chooseDestinationFolder();
    // Saves the profile as it stands now; a successful save empties the
    // editor, a refused one leaves every field as it was.
    void save();

    const FilingProfileEditorState& state() const noexcept { return state_; }
    document_library::FilingProfile profile() const;
    bool canSave() const;

    // The controls that take the keyboard, in screen order.
    std::vector<QWidget*> focusOrder() const;

signals:
    // The set of controls changed (folders came or went): the tab order
    // must be laid anew.
    void controlsChanged();

private:
    void build();
    void buildFolderBlocks(QVBoxLayout* layout);
    void buildOptions(QVBoxLayout* layout);
    QComboBox* picker(const char* label, QVBoxLayout* layout);
    // Shows the state and what is derived from it.
    void render();
    void renderRootToggles();
    void renderChosenFolders();
    void changed();

    InboxCoordinator& model_;
    FolderChooser chooseFolder_;
    FilingProfileEditorState state_;
    bool rendering_ = false;

    QLabel* title_ = nullptr;
    QLineEdit* provider_ = nullptr;
    QComboBox* context_ = nullptr;
    QLineEdit* providerMatch_ = nullptr;
    QLineEdit* recipientMatch_ = nullptr;
    QComboBox* anchor_ = nullptr;
    QWidget* contextToggles_ = nullptr;
    QVBoxLayout* contextLines_ = nullptr;
    QWidget* destinationToggles_ = nullptr;
    QVBoxLayout* destinationLines_ = nullptr;
    QWidget* chosenFolders_ = nullptr;
    QVBoxLayout* chosenLines_ = nullptr;
    QPushButton* chooseFolderButton_ = nullptr;
    QComboBox* naming_ = nullptr;
    QComboBox* original_ = nullptr;
    QLabel* moveNote_ = nullptr;
    QCheckBox* compression_ = nullptr;
    QLabel* singleTargetNote_ = nullptr;
    QCheckBox* automation_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;

    struct RootToggle {
        support::UUID id;
        QCheckBox* box = nullptr;
    };
    std::vector<RootToggle> contextToggleBoxes_;
    std::vector<RootToggle> destinationToggleBoxes_;
    std::vector<std::pair<support::FileURL, QPushButton*>> chosenRemoveButtons_;
    // What the toggles and rows were last built for.
    std::vector<std::pair<support::UUID, std::string>> shownRoots_;
    std::vector<support::FileURL> shownFolders_;
};

}  // namespace vaderuzuze::ui
