#pragma once
// "Ablage vorbereiten": the sheet in which the user prepares the filing of
// one item before anything happens to its file. It keeps a copy of the item
// taken when it opened and never reads the item again; it holds the choice
// (name, folders in order, keep or move, compression) and hands it to the
// coordinator to file, to store for later, or to draft a profile from. It
// touches no file and no record itself.
//
// Once a filing of the item began (it failed, or ended in a way the history
// must settle), the item waits on that operation: the sheet offers no more
// filing, shows the item's reason as it is now and points to the history.
//
// While the coordinator works on anything but a scan pass, or while this
// item waits for the decision slot, the whole sheet is inert, "Abbrechen"
// and Escape included: the requests it started run without a busy flag of
// its own, and a sheet that closed under a running filing would hide its
// outcome.
#include <QDialog>
#include <QPointer>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

#include "document_library/filing_profile.hpp"
#include "document_library/library_item.hpp"
#include "support/file_url.hpp"
#include "ui/widgets/desktop_services.hpp"
#include "ui/widgets/status_since_opening.hpp"
#include "ui/filing/filing_review_rules.hpp"
#include "ui/widgets/folder_chooser.hpp"
#include "ui/actions/item_operations.hpp"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class ClampedLabel;
class DisclosureSection;
class FilingProfileSheet;
class VaderuzuzeUpdates;

struct FilingReviewServices {
    FolderChooser chooseFolder = fileDialogFolderChooser();
    // None: the system's, made when first needed.
    std::shared_ptr<DesktopServices> desktop;
    // The gate the nested profile panel registers with; none: the
    // application's.
    VaderuzuzeUpdates* updates = nullptr;
};

class FilingReviewSheet final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 740;
    static constexpr int kHeight = 720;

    FilingReviewSheet(InboxCoordinator& model, document_library::LibraryItem item,
                      FilingReviewServices services = {}, QWidget* parent = nullptr);
    ~FilingReviewSheet() override;

    // The item the sheet was opened for, as it was then.
    const document_library::LibraryItem& item() const noexcept { return item_; }
    const filing_review::ReviewChoice& choice() const noexcept { return choice_; }
    const std::optional<document_library::FilingProfile>& profileSeed() const noexcept { return profileSeed_; }
    // The nested profile sheet while it is open.
    FilingProfileSheet* profileSheet() const;

signals:
    // "Verlauf öffnen": the item, as the coordinator has it now, waits on
    // its operation; its history sheet should take this sheet's place.
    void historyRequested(const document_library::LibraryItem& item);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Request { file, saveForLater };

    QWidget* buildHeader();
    QWidget* buildNameSection(QWidget* parent);
    QWidget* buildDestinationSection(QWidget* parent);
    QWidget* buildOutcomeSection(QWidget* parent);
    QWidget* buildAdvancedSection(QWidget* parent);
    QWidget* buildFooter();

    void render();
    void renderDestinations();
    void renderOutcome();
    void renderTabOrder();

    void chooseDestination();
    void removeDestination(const support::FileURL& folder);
    void openPDF();
    void start(Request request);
    void rememberAsProfile();
    void setProfileSeed(std::optional<document_library::FilingProfile> seed);
    FilingRequest request() const;
    // The item as the coordinator publishes it now; none once it is gone.
    std::optional<document_library::LibraryItem> current() const;

    static QCoro::Task<> running(QPointer<InboxCoordinator> model, QPointer<FilingReviewSheet> sheet,
                                 Request request, FilingRequest filing);
    static QCoro::Task<> drafting(QPointer<InboxCoordinator> model, QPointer<FilingReviewSheet> sheet,
                                  FilingRequest filing);

    InboxCoordinator& model_;
    document_library::LibraryItem item_;
    FilingReviewServices services_;
    filing_review::ReviewChoice choice_;
    // Shows the status line only as an answer given since the sheet opened.
    StatusSinceOpening answers_;
    std::optional<document_library::FilingProfile> profileSeed_;
    QPointer<FilingProfileSheet> profileSheet_;

    QWidget* body_ = nullptr;
    QWidget* buttons_ = nullptr;
    QPushButton* openPDF_ = nullptr;
    ClampedLabel* reason_ = nullptr;
    QWidget* held_ = nullptr;
    QLabel* heldReason_ = nullptr;
    QPushButton* openHistory_ = nullptr;
    QLineEdit* name_ = nullptr;
    ClampedLabel* nameProblem_ = nullptr;
    QWidget* noDestination_ = nullptr;
    QVBoxLayout* destinationRows_ = nullptr;
    std::vector<QPushButton*> removeButtons_;
    QPushButton* choose_ = nullptr;
    QCheckBox* keepOriginal_ = nullptr;
    QLabel* outcomeEmpty_ = nullptr;
    QVBoxLayout* outcomeBlocks_ = nullptr;
    QLabel* retention_ = nullptr;
    QLabel* compressedCopies_ = nullptr;
    DisclosureSection* advanced_ = nullptr;
    QCheckBox* compress_ = nullptr;
    QLabel* compressionHint_ = nullptr;
    QPushButton* rememberProfile_ = nullptr;
    QLabel* noFolderHint_ = nullptr;
    QLabel* nextStep_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* saveLater_ = nullptr;
    QPushButton* primary_ = nullptr;
    ClampedLabel* status_ = nullptr;
    // What the rows and blocks show now, so that a keystroke rebuilds only
    // what it changed.
    std::vector<std::string> shownRows_;
    std::vector<std::string> shownBlocks_;
};

}  // namespace vaderuzuze::ui
