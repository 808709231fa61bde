#pragma once
// The profile panel over the filing review sheet, seeded with the draft the
// review made: a second sheet, modal for the review sheet only, whose one
// way back is "Zurück zur Ablage" (or Escape). The panel itself cannot
// close it; closing it changes nothing of the review underneath.
#include <QDialog>

#include "document_library/filing_profile.hpp"
#include "ui/profiles/filing_profiles_view.hpp"

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class FilingProfileSheet final : public QDialog {
    Q_OBJECT

public:
    FilingProfileSheet(InboxCoordinator& model, document_library::FilingProfile seed,
                       FilingProfilesServices services = {}, QWidget* parent = nullptr);

    const document_library::FilingProfile& seed() const noexcept { return seed_; }
    FilingProfilesView& panel() const noexcept { return *panel_; }

private:
    document_library::FilingProfile seed_;
    FilingProfilesView* panel_ = nullptr;
};

}  // namespace vaderuzuze::ui
