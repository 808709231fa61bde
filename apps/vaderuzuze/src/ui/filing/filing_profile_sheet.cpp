/*
 * Wraps a profile panel and a back button in a fixed-size dialog; the panel takes the seed profile
 * and the services, and the button rejects the dialog.
 */
#include "ui/filing/filing_profile_sheet.hpp"

#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "ui/filing/filing_review_rules.hpp"
#include "ui/widgets/vaderuzuze_button_style.hpp"

namespace vaderuzuze::ui {
namespace {

constexpr int kWidth = 760;
constexpr int kHeight = 680;

}  // namespace

FilingProfileSheet::FilingProfileSheet(InboxCoordinator& model, document_library::FilingProfile seed,
                                       FilingProfilesServices services, QWidget* parent)
    : QDialog(parent), seed_(std::move(seed)) {
    setObjectName(QStringLiteral("filingProfileSheet"));
    setFixedSize(kWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    // Built from seed_, because the parameter seed was already moved from in the initialiser list.
    // services is moved here, so it must not be used after this line.
    panel_ = new FilingProfilesView(model, seed_, std::move(services), this);
    panel_->setObjectName(QStringLiteral("profilePanel"));
    // Stretch 1 gives the panel the height that the button, at stretch 0, leaves over.
    column->addWidget(panel_, 1);
    // Escape rejects the dialog too, which is what this button does.
    auto* back = new QPushButton(QString::fromUtf8(filing_review::texts::kBackToFiling), this);
    back->setObjectName(QStringLiteral("backToFiling"));
    VaderuzuzeButtonStyle::apply(back, false);
    connect(back, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(back, 0, Qt::AlignHCenter);
}

}  // namespace vaderuzuze::ui
