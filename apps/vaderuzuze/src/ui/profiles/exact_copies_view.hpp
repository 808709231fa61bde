#pragma once
// The screen "Exakte Kopien": inbox files whose contents are byte for byte
// equal, in groups, with tick boxes to confirm two of a group as a pair of
// exact copies, and the pairs confirmed so far. The screen keeps only the
// groups of its last computation and the user's ticks; the fingerprints
// come from the coordinator, which hashes off the main thread, and the
// confirmed pairs are the coordinator's.
#include <QWidget>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/file_url.hpp"
#include "ui/profiles/exact_copy_groups.hpp"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class ExactCopiesView final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kRefresh = "Aktualisieren";
    static constexpr const char* kCurrentSection = "Aktuell pr\u00FCfbare exakte Kopien";
    static constexpr const char* kLoading = "Dateien werden lokal verglichen\u2026";
    static constexpr const char* kNoGroups = "Keine zwei aktuell lesbaren Dateien mit gleichem Inhalt gefunden.";
    static constexpr const char* kSameContent = "Gleicher Inhalt \u00B7 ";
    static constexpr const char* kByte = " Byte";
    static constexpr const char* kConfirm = "Ausgew\u00E4hltes Paar best\u00E4tigen";
    static constexpr const char* kConfirmedSection = "Best\u00E4tigte konkrete Paare";
    static constexpr const char* kNoPairs = "Noch keine konkreten Kopie-Paare best\u00E4tigt.";

    explicit ExactCopiesView(InboxCoordinator& model, QWidget* parent = nullptr);

    // Computes the groups anew, unless a computation runs; every tick is
    // cleared when it ends.
    void refresh();
    // Ticks or unticks one file of a group.
    void setTicked(const support::FileURL& file, const std::string& revision, bool ticked);
    bool isTicked(const support::FileURL& file, const std::string& revision) const;
    // Passes the group's two ticked files to the coordinator, the smaller
    // path first; with more or fewer ticked it does nothing.
    void confirm(const ExactCopyGroup& group);

    const std::vector<ExactCopyGroup>& groups() const noexcept { return groups_; }
    bool loading() const noexcept { return loading_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildCurrentSection(QVBoxLayout* layout);
    void buildConfirmedSection(QVBoxLayout* layout);
    void computed(std::vector<ExactCopyCandidate> candidates);
    void renderGroups();
    void renderPairs();
    void renderEnabled();
    std::vector<support::FileURL> ticked(const std::string& revision) const;

    InboxCoordinator& model_;
    std::vector<ExactCopyGroup> groups_;
    std::map<std::string, std::set<support::FileURL>> selections_;
    bool loading_ = false;

    QPushButton* refresh_ = nullptr;
    QWidget* loadingRow_ = nullptr;
    QLabel* noGroups_ = nullptr;
    QWidget* groupBlocks_ = nullptr;
    QVBoxLayout* groupLines_ = nullptr;
    // Per shown group: its tick boxes in path order and its confirm button.
    struct ShownGroup {
        std::string revision;
        std::vector<std::pair<support::FileURL, QCheckBox*>> ticks;
        QPushButton* confirm = nullptr;
    };
    std::vector<ShownGroup> shownGroups_;
    QLabel* noPairs_ = nullptr;
    QWidget* pairBlocks_ = nullptr;
    QVBoxLayout* pairLines_ = nullptr;
};

}  // namespace vaderuzuze::ui
