/*
 * Builds a column of three centred labels once and refills them on each call of show. The symbol's
 * name is remembered beside its label, while the title and the description are read back from the
 * labels themselves, so no second copy of those texts can fall out of step.
 */
#include "ui/widgets/content_unavailable_view.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

constexpr int kSymbolSize = 40;

}  // namespace

ContentUnavailableView::ContentUnavailableView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("contentUnavailable"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addStretch(1);
    image_ = plainLabel(QString(), this);
    image_->setObjectName(QStringLiteral("unavailableSymbol"));
    image_->setAlignment(Qt::AlignCenter);
    layout->addWidget(image_);
    title_ = plainLabel(QString(), this);
    title_->setObjectName(QStringLiteral("unavailableTitle"));
    title_->setAlignment(Qt::AlignCenter);
    makeBold(title_, 1.3);
    layout->addWidget(title_);
    description_ = plainLabel(QString(), this);
    description_->setObjectName(QStringLiteral("unavailableDescription"));
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    makeSecondary(description_);
    layout->addWidget(description_);
    // Against the stretch of 1 above, this puts a third of the spare height over the labels and
    // two thirds below: 300 spare pixels become 100 and 200.
    layout->addStretch(2);
}

void ContentUnavailableView::show(const QString& title, const std::string& symbol, const QString& description) {
    // The pixmap is made anew only when the name differs from the last one, so repeated calls with
    // one symbol just set the texts.
    if (symbol != symbol_) {
        image_->setPixmap(symbolIcon(symbol).pixmap(kSymbolSize, kSymbolSize));
        symbol_ = symbol;
    }
    title_->setText(title);
    description_->setText(description);
}

QString ContentUnavailableView::title() const { return title_->text(); }

QString ContentUnavailableView::description() const { return description_->text(); }

}  // namespace vaderuzuze::ui
