#pragma once
// One inbox entry that waits for the user's filing decision: the current
// file beside its proposal, one status line that says why the proposal
// cannot be accepted yet, and the quick decisions. Like ObservedRootRow it
// shows the item it is given and turns every action into a coordinator
// operation started in a later turn; it never edits the item itself. The
// window keeps one row per item id and hands it each reloaded value.
//
// The only work off the main thread is the check of the filing targets,
// which runs on the inbox worker each time the target key changes, and
// again after each reload of the library (a row out of sight once it is
// drawn again): what the folders hold changes without the key (a
// conflicting file removed, a drive mounted). The worker cannot be stopped, so a newer check
// makes an older one stale by its generation number, and a stale result
// writes nothing.
#include <QFrame>
#include <QPointer>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_library/library_item.hpp"
#include "support/file_url.hpp"
#include "ui/widgets/desktop_services.hpp"
#include "ui/widgets/folder_chooser.hpp"

class QAction;
class QBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class ClampedLabel;
class VaderuzuzeButtonStyle;

// What one target check is given, copied on the main thread.
struct TargetCheckInput {
    support::FileURL source;
    std::string name;
    std::vector<support::FileURL> destinations;
    bool retainSource = true;
};
// Runs on the worker thread: the first problem of the targets, none when
// they pass. Throwing counts as a failed check.
using TargetCheck = std::function<std::optional<std::string>(const TargetCheckInput&)>;
// The filing validation with its standard probes.
std::optional<std::string> standardTargetCheck(const TargetCheckInput& input);

struct FilingComparisonRowServices {
    FolderChooser chooseFolder = fileDialogFolderChooser();
    // None: the system's, made when first needed.
    std::shared_ptr<DesktopServices> desktop;
    TargetCheck checkTarget = &standardTargetCheck;
};

class FilingComparisonRow final : public QFrame {
    Q_OBJECT

public:
    using LibraryItem = document_library::LibraryItem;

    FilingComparisonRow(InboxCoordinator& model, LibraryItem item, std::function<void()> edit,
                        FilingComparisonRowServices services = {}, QWidget* parent = nullptr);

    const LibraryItem& item() const noexcept { return item_; }
    // The reloaded value of the same item; checks the targets anew at once
    // when what the check depends on changed (the reload's own check
    // follows otherwise).
    void setItem(LibraryItem item);

    bool checkingTarget() const noexcept { return checkingTarget_; }
    const std::optional<std::string>& targetProblem() const noexcept { return targetProblem_; }

    // The narrowest width at which the columns stand side by side.
    static int wideArrangementWidth();
    bool isWide() const noexcept { return wide_; }

    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildCurrentColumn(QWidget* column);
    void buildProposalColumn(QWidget* column);
    void buildActionColumn(QWidget* column);
    QLayout* buildBottomLine();
    void arrange(bool wide);
    void applyColumnMinimums();
    int wideMinimumWidth() const;

    void render();
    void renderDestinations(const std::vector<support::FileURL>& folders);

    void startTargetCheck();
    void libraryReloaded();
    // Checks without showing "checking": the last result stays shown (and
    // Accept as it was) until the answer; the filing checks its targets
    // itself, and a reload each minute must not flicker.
    void runCheck();
    static QCoro::Task<> runTargetCheck(QPointer<FilingComparisonRow> row, std::uint64_t generation,
                                        TargetCheck check, TargetCheckInput input);
    void finishTargetCheck(std::uint64_t generation, std::optional<std::string> problem);

    void openPDF();
    void chooseDestination();
    void saveRetention(bool keepSource);
    void accept();
    void recognizeText();
    void requestAnalysis();
    void ignore();
    bool hasAnalysisConsent() const;

    InboxCoordinator& model_;
    LibraryItem item_;
    std::function<void()> edit_;
    FilingComparisonRowServices services_;

    // The target check's state: its last result and whether one runs.
    std::optional<std::string> targetProblem_;
    bool checkingTarget_ = true;
    std::string checkedKey_;
    std::uint64_t checkGeneration_ = 0;
    // A reload came while the row could not be seen: check once it is
    // drawn again.
    bool targetStale_ = false;
    bool recheckPosted_ = false;

    bool wide_ = true;
    QBoxLayout* comparison_ = nullptr;
    QWidget* currentColumn_ = nullptr;
    QLabel* arrow_ = nullptr;
    QWidget* proposalColumn_ = nullptr;
    QWidget* actionColumn_ = nullptr;

    ClampedLabel* fileName_ = nullptr;
    ClampedLabel* folder_ = nullptr;
    QPushButton* openPDF_ = nullptr;
    ClampedLabel* proposedName_ = nullptr;
    QVBoxLayout* destinationBlocks_ = nullptr;
    std::vector<std::pair<std::string, std::string>> shownDestinations_;
    QPushButton* chooseFolder_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* move_ = nullptr;
    VaderuzuzeButtonStyle* copyStyle_ = nullptr;
    VaderuzuzeButtonStyle* moveStyle_ = nullptr;
    QLabel* retentionCaption_ = nullptr;
    QLabel* protectedCaption_ = nullptr;
    QLabel* compressionCaption_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* editButton_ = nullptr;
    ClampedLabel* status_ = nullptr;
    ClampedLabel* reason_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QAction* recognize_ = nullptr;
    QAction* analysis_ = nullptr;
    QAction* ignore_ = nullptr;
};

}  // namespace vaderuzuze::ui
