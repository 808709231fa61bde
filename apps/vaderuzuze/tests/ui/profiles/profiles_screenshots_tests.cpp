// The profiles screen and the exact-copies screen photographed in the main
// window at its default size and at its smallest: three profiles with a
// draft in the editor, and two groups of copies with one confirmed pair.
// The pictures are for a person's eye; the test fails when a text is cut
// off or two overlap.
#include <QCoroTask>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "inbox_window_fixture.hpp"
#include "screenshot.hpp"
#include "support_testing/files.hpp"
#include "ui/profiles/exact_copies_view.hpp"
#include "ui/profiles/filing_profile_editor.hpp"
#include "ui/profiles/filing_profiles_view.hpp"
#include "ui/inbox/inbox_categories.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using document_library::FilingNamingOption;
using document_library::FilingProfile;
using document_library::FilingSourceRetentionMode;
using support::FileURL;
using support::UUID;

// Each test fills the library, reloads the coordinator and then visits its category once per
// window size. A visit follows a fixed order: resize, show, choose the category, let the layout
// settle, photograph, and return to the inbox so that the next size enters the screen anew. The
// helpers build profiles in memory and put files with matching items into watched folders. Faults
// found by the photograph become test failures without stopping the run, so the remaining pictures
// are still taken.
class ProfilesScreenshots : public testing::InboxWindowTest {
protected:
    void photographAt(QWidget& widget, const char* name, QSize size) {
        // The size is part of the name, as in "profiles-1280x800.png", so the pictures of the two
        // sizes do not overwrite each other.
        const QString file =
            QStringLiteral("%1-%2x%3.png").arg(QLatin1String(name)).arg(size.width()).arg(size.height());
        const testing::Photograph taken = testing::photograph(widget, size, file);
        for (const std::string& fault : taken.faults) ADD_FAILURE() << file.toStdString() << ": " << fault;
    }
    // Delivers what is already posted, then runs the event loop for another 50 ms so that work
    // started by those events can finish before the picture.
    void settle() {
        testing::drainPostedEvents();
        testing::runEventsFor(50ms);
    }

    // Only builds the profile; the caller decides whether to store it, which is how the draft
    // below stays out of the list.
    FilingProfile profile(const std::string& provider, const std::string& context, std::vector<LibraryRoot> contexts,
                          std::vector<LibraryRoot> destinations, bool automation, bool move) {
        FilingProfile made;
        made.id = UUID::random();
        made.providerLabel = provider;
        made.contextLabel = context;
        for (const LibraryRoot& root : contexts) made.contextRootIDs.push_back(root.id);
        for (const LibraryRoot& root : destinations)
            made.approvedDestinations.emplace_back(UUID::random(), root.id, root.url);
        made.namingOptions = {FilingNamingOption::invoiceDate};
        // Automation needs both match texts, so they are filled together with the switch; the
        // provider's name serves as its own match text.
        if (automation) {
            made.providerMatch = provider;
            made.recipientMatch = "Erika Mustermann";
        }
        made.automationEnabled = automation;
        made.sourceRetentionMode =
            move ? FilingSourceRetentionMode::moveAfterCopies : FilingSourceRetentionMode::retainSource;
        return made;
    }

    // Writes the file first, since the item's stamp is read from the file on disk. The returned
    // URL identifies the file when a copy is confirmed.
    FileURL item(const LibraryRoot& root, const std::string& name, const std::string& contents) {
        const FileURL url = FileURL::fromPath(root.url.path() + "/" + name);
        support::testing::writeFile(url.path(), contents);
        library.store->saveItem(document_library::LibraryItem(UUID::random(), root.id, url,
                                                              InboxInventory::current(url).stamp, std::nullopt, name,
                                                              std::nullopt, "", LibraryItemState::review));
        return url;
    }
};

TEST_F(ProfilesScreenshots, ThreeProfilesWithADraftInTheEditor) {
    const LibraryRoot downloads = watch("Downloads", LibraryRootRole::inbox, [](LibraryRoot& root) {
        root.allowsMutations = true;
    });
    const LibraryRoot scans = watch("Scans", LibraryRootRole::inbox);
    const LibraryRoot archive = watch("Dokumente/Rechnungen", LibraryRootRole::archive);
    const LibraryRoot taxes = watch("Dokumente/Steuer", LibraryRootRole::archive);
    library.store->saveFilingProfile(profile("Stadtwerke M\u00FCnchen", "Privat", {downloads}, {archive}, true, false));
    // The row with the largest counts: two folders, two destinations, and the original moved.
    library.store->saveFilingProfile(
        profile("Deutsche Telekom", "Gesch\u00E4ftlich", {downloads, scans}, {archive, taxes}, false, true));
    library.store->saveFilingProfile(profile("Hetzner Online", "Gesch\u00E4ftlich", {downloads}, {taxes}, false, false));
    // One reload after the three saves publishes them together.
    reload();
    // Never saved, so the list keeps three rows while the editor shows a fourth provider.
    FilingProfile draft = profile("Adobe Systems", "Privat", {downloads}, {archive}, false, true);
    draft.providerMatch = "Adobe Systems Software Ireland";

    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        window.resize(size);
        window.show();
        window.setCategory(ui::category::profiles);
        settle();
        auto* panelView = window.findChild<ui::FilingProfilesView*>();
        ASSERT_NE(panelView, nullptr);
        ASSERT_TRUE(panelView->isVisible());
        // Repeated for each size, so both pictures show the same draft whatever the editor held
        // after the previous round.
        panelView->editor().beginEditing(draft, true);
        settle();
        photographAt(window, "profiles", size);
        // Scrolled to its end: the stored profiles and the way to the copies.
        auto* form = panelView->findChild<QScrollArea*>(QStringLiteral("profilesForm"));
        ASSERT_NE(form, nullptr);
        // The maximum depends on the window's size and the filled editor, so it is read only after
        // the layout has settled.
        form->verticalScrollBar()->setValue(form->verticalScrollBar()->maximum());
        settle();
        photographAt(window, "profiles-list", size);
        window.setCategory(ui::category::inbox);
    }
}

TEST_F(ProfilesScreenshots, TwoGroupsOfCopiesAndOneConfirmedPair) {
    const LibraryRoot downloads = watch("Downloads", LibraryRootRole::inbox);
    const LibraryRoot scans = watch("Scans", LibraryRootRole::inbox);
    // One string is written to three files and the other to two; identical bytes are what make the
    // two groups.
    const std::string invoice = "%PDF-1.4 Rechnung\n" + support::testing::randomBytes(48'213, 3);
    const std::string credit = "%PDF-1.4 Gutschrift\n" + support::testing::randomBytes(9'870, 4);
    // The pair to be confirmed lies in two different watched folders; the third invoice copy stays
    // unconfirmed.
    const FileURL first = item(downloads, "Rechnung_2024-0312.pdf", invoice);
    const FileURL second = item(scans, "Rechnung_2024-0312 (1).pdf", invoice);
    item(downloads, "Rechnung_2024-0312 Kopie.pdf", invoice);
    item(downloads, "Gutschrift 2024-02.pdf", credit);
    item(scans, "scan0007.pdf", credit);
    reload();
    // Runs the event loop until the coroutine has finished. It comes after the reload, when the
    // coordinator knows the items.
    ASSERT_TRUE(QCoro::waitFor(coordinator.confirmExactCopy(first, second)));

    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        window.resize(size);
        window.show();
        window.setCategory(ui::category::copies);
        settle();
        // Looked up within the loop, because the screen is created anew on each visit and a
        // pointer from the previous size would not be valid.
        auto* screen = window.findChild<ui::ExactCopiesView*>(QStringLiteral("copiesScreen"));
        ASSERT_NE(screen, nullptr);
        // The groups are computed in the background on each visit; a picture taken earlier would
        // show the loading state.
        ASSERT_TRUE(testing::runEventsUntil([screen] { return !screen->loading(); }, 10s));
        settle();
        // Still two groups: confirming one pair does not take the invoice group off the screen.
        ASSERT_EQ(screen->groups().size(), 2u);
        photographAt(window, "exact-copies", size);
        window.setCategory(ui::category::inbox);
    }
}

}  // namespace
}  // namespace vaderuzuze
