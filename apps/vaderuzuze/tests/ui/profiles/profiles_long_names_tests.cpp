// A provider's name as long as a sentence, saved on the profiles page of
// the main window at its smallest: the new profile's row wraps or shortens
// its name, the page never scrolls sideways and every button stays whole.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fits_the_width.hpp"
#include "inbox_window_fixture.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/profiles/filing_profile_editor.hpp"
#include "ui/profiles/filing_profiles_view.hpp"
#include "ui/widgets/clamped_label.hpp"

namespace vaderuzuze::testing {
namespace {

const QString kLongProvider = QStringLiteral(
    "Stadtwerke Musterstadt Abrechnung 03 / 2024 Soll / Ist Vergleich Stromlieferung und Grundpreis");

class ProfilesLongNames : public InboxWindowTest {
protected:
    // The tick box of a watched folder in one of the editor's blocks.
    static QCheckBox* toggle(const QWidget& editor, const char* block, const LibraryRoot& root) {
        const auto* area = editor.findChild<QWidget*>(QString::fromLatin1(block));
        if (area == nullptr) return nullptr;
        for (QCheckBox* box : area->findChildren<QCheckBox*>())
            if (box->text() == QString::fromStdString(root.url.lastPathComponent())) return box;
        return nullptr;
    }

    // Every button of the page shown: lying inside the page's view from
    // left to right and as wide as its whole text asks.
    static std::vector<std::string> cutButtons(const QWidget& page, const QWidget& view) {
        std::vector<std::string> faults;
        for (const QAbstractButton* button : page.findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(&page)) continue;
            if (!liesAcross(*button, view)) faults.push_back(describeWidget(*button) + " lies outside the view");
            if (button->width() < button->sizeHint().width())
                faults.push_back(describeWidget(*button) + " is " + std::to_string(button->width()) +
                                 " px wide for its text's " + std::to_string(button->sizeHint().width()));
        }
        return faults;
    }
};

// A provider as long as a sentence, and one without a blank as scanners
// and portals name them, each saved for a watched folder of its own.
TEST_F(ProfilesLongNames, ASavedProfileWithALongProviderKeepsThePageInsideTheWindow) {
    const QString withoutBlanks = QString::fromStdString(kNameWithoutBlanks).chopped(4);
    const LibraryRoot archive = watch("Archiv", LibraryRootRole::archive);
    window.resize(QSize(940, 620));
    window.show();
    window.setCategory(ui::category::profiles);
    drainPostedEvents();
    auto* page = window.findChild<ui::FilingProfilesView*>();
    ASSERT_NE(page, nullptr);
    auto* form = page->findChild<QScrollArea*>(QStringLiteral("profilesForm"));
    ASSERT_NE(form, nullptr);

    struct Case {
        const char* name;
        QString provider;
        const char* inbox;
    };
    const Case cases[] = {{"with blanks", kLongProvider, "Eingang"}, {"without a blank", withoutBlanks, "Scans"}};
    std::size_t saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LibraryRoot inbox = watch(c.inbox, LibraryRootRole::inbox);
        drainPostedEvents();
        ui::FilingProfileEditor& editor = page->editor();
        auto* provider = editor.findChild<QLineEdit*>(QStringLiteral("provider"));
        ASSERT_NE(provider, nullptr);
        provider->setText(c.provider);
        emit provider->textEdited(c.provider);
        QCheckBox* context = toggle(editor, "contextFolders", inbox);
        QCheckBox* destination = toggle(editor, "destinations", archive);
        ASSERT_NE(context, nullptr);
        ASSERT_NE(destination, nullptr);
        context->setChecked(true);
        destination->setChecked(true);
        auto* save = editor.findChild<QPushButton*>(QStringLiteral("save"));
        ASSERT_NE(save, nullptr);
        ASSERT_TRUE(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        finishOperations();
        drainPostedEvents();
        ASSERT_EQ(library.store->filingProfiles().size(), ++saved);

        // Scrolled to the rows, and back to the editor's buttons.
        for (const bool toTheEnd : {true, false}) {
            SCOPED_TRACE(toTheEnd ? "scrolled to the rows" : "at the editor");
            form->verticalScrollBar()->setValue(toTheEnd ? form->verticalScrollBar()->maximum() : 0);
            drainPostedEvents();
            EXPECT_EQ(form->horizontalScrollBar()->maximum(), 0);
            EXPECT_FALSE(form->horizontalScrollBar()->isVisible());
            EXPECT_LE(form->widget()->width(), form->viewport()->width());
            for (const std::string& fault : cutButtons(*page, *form->viewport())) ADD_FAILURE() << fault;
        }

        ui::ClampedLabel* name = nullptr;
        for (auto* row : page->findChildren<ui::ClampedLabel*>(QStringLiteral("profileName")))
            if (row->fullText().startsWith(c.provider)) name = row;
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(runsPast(*name), 0) << name->text().toStdString();
        EXPECT_TRUE(liesAcross(*name, *form->viewport()));
        // The whole name wraps, or what its lines do not hold ends in "…".
        EXPECT_TRUE(name->text() == name->fullText() || name->text().endsWith(QChar(0x2026)))
            << name->text().toStdString();
    }
}

}  // namespace
}  // namespace vaderuzuze::testing
