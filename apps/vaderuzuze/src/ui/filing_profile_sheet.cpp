/*
 * Puts the filing profiles panel in a dialog of fixed size, with a button below it that leads
 * back. The button rejects the dialog, and Escape is routed through the same button, so both ways
 * out run the same path. Qt's parent ownership frees the panel and the button with the dialog.
 */
#include "ui/filing_profile_sheet.hpp"

#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "ui/filing_review_rules.hpp"
#include "ui/vaderuzuze_button_style.hpp"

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
    panel_ = new FilingProfilesView(model, seed_, std::move(services), this);
    panel_->setObjectName(QStringLiteral("profilePanel"));
    column->addWidget(panel_, 1);
    back_ = new QPushButton(QString::fromUtf8(filing_review::texts::kBackToFiling), this);
    back_->setObjectName(QStringLiteral("backToFiling"));
    VaderuzuzeButtonStyle::apply(back_, false);
    connect(back_, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(back_, 0, Qt::AlignHCenter);
}

void FilingProfileSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape is "Zurück zur Ablage".
        back_->click();
        event->accept();
        // Returning here matters: QDialog's own handler would reject the dialog a second time.
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace vaderuzuze::ui
