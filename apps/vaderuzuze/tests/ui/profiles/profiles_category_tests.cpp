// The profiles and exact-copies categories of the main window: the one
// profile panel of the window keeps its editor between visits and holds
// back updates only while it is shown; the exact-copies screen starts
// afresh on each visit and computes at once; both are inert while the
// coordinator works.
#include <QLineEdit>
#include <QPointer>

#include "inbox_window_fixture.hpp"
#include "ui/profiles/exact_copies_view.hpp"
#include "ui/profiles/filing_profile_editor.hpp"
#include "ui/profiles/filing_profiles_view.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/shell/vaderuzuze_updates.hpp"

namespace vaderuzuze::testing {
namespace {

using namespace std::chrono_literals;

class ProfilesCategoryTest : public InboxWindowTest {
protected:
    void SetUp() override {
        window.resize(1280, 800);
        window.show();
        drainPostedEvents();
    }
    void choose(const QString& category) {
        window.setCategory(category);
        drainPostedEvents();
    }
};

TEST_F(ProfilesCategoryTest, TheProfilePanelKeepsItsEditorAndIsRegisteredOnlyWhileShown) {
    ui::VaderuzuzeUpdates& gate = ui::VaderuzuzeUpdates::shared();
    choose(ui::category::profiles);
    auto* panelView = window.findChild<ui::FilingProfilesView*>();
    ASSERT_NE(panelView, nullptr);
    ASSERT_TRUE(panelView->isVisible());
    EXPECT_EQ(gate.openEditors().count(panelView->updaterEditorID()), 1u);
    auto* provider = panelView->editor().findChild<QLineEdit*>(QStringLiteral("provider"));
    provider->setText(QStringLiteral("Stadtwerke"));
    emit provider->textEdited(provider->text());

    choose(ui::category::inbox);
    EXPECT_EQ(gate.openEditors().count(panelView->updaterEditorID()), 0u);
    choose(ui::category::profiles);
    EXPECT_EQ(window.findChild<ui::FilingProfilesView*>(), panelView);
    EXPECT_EQ(panelView->editor().state().provider, "Stadtwerke");
    EXPECT_EQ(gate.openEditors().count(panelView->updaterEditorID()), 1u);
    window.hide();
    EXPECT_EQ(gate.openEditors().count(panelView->updaterEditorID()), 0u);
}

TEST_F(ProfilesCategoryTest, EachVisitOfTheExactCopiesStartsAFreshScreenThatComputesAtOnce) {
    choose(ui::category::copies);
    QPointer<ui::ExactCopiesView> first = window.findChild<ui::ExactCopiesView*>(QStringLiteral("copiesScreen"));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->isVisible());
    ASSERT_TRUE(runEventsUntil([&] { return !first->loading(); }, 10s));
    choose(ui::category::inbox);
    choose(ui::category::copies);
    auto* second = window.findChild<ui::ExactCopiesView*>(QStringLiteral("copiesScreen"));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second->isVisible());
    ASSERT_TRUE(runEventsUntil([&] { return !second->loading(); }, 10s));
}

}  // namespace
}  // namespace vaderuzuze::testing
