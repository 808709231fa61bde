// The exact-copies screen over real files in a real watched folder, with the
// real coordinator hashing them: the groups, the ticks, the confirmation and
// the list of confirmed pairs.
#include <QCoroTask>

#include <atomic>
#include <thread>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "profiles_screen_fixture.hpp"
#include "support/unicode.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze::testing {
namespace {

using namespace std::chrono_literals;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using support::FileURL;
using support::UUID;
using ui::ExactCopiesView;

// Decodes the bytes as UTF-8, so expected strings with a middle dot or an arrow in them compare
// equal to what the widgets show.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// The tests store their files with item() first, then open() the screen and wait for its groups,
// so the first computation already covers all of them. Work on the screen goes through its real
// buttons and check boxes; the results are read from the screen, the coordinator and the store.
class ExactCopiesScreenTest : public ProfilesScreenTest {
protected:
    void SetUp() override {
        root = watch("Eingang", LibraryRootRole::inbox);
        // Two subfolders let two files share the name x.pdf, so only their paths tell them apart.
        std::filesystem::create_directories(disk / "Eingang/a");
        std::filesystem::create_directories(disk / "Eingang/b");
    }
    void TearDown() override {
        // Goes first: a hook set by a test may hold the hashing until this flag is set, and the
        // wait below would then run into its 20 seconds. A test may have closed the screen itself,
        // hence the null check.
        released = true;
        if (screen) {
            ASSERT_TRUE(runEventsUntil([this] { return !screen->loading(); }, 20s));
        }
        // The screen works on the coordinator, so it goes before the base class takes its own
        // things down.
        screen.reset();
        ProfilesScreenTest::TearDown();
    }

    // A file of the watched folder as a published inbox item.
    FileURL item(const std::string& relative, const std::string& contents) {
        const std::string path = disk / ("Eingang/" + relative);
        support::testing::writeFile(path, contents);
        const FileURL url = FileURL::fromPath(path);
        // The stamp is read after the file is written, so the stored item agrees with the file on
        // disk. A test that writes to the file later leaves this stamp as it was.
        library.store->saveItem(LibraryItem(UUID::random(), root.id, url, InboxInventory::current(url).stamp,
                                            std::nullopt, url.lastPathComponent(), std::nullopt, "",
                                            LibraryItemState::review));
        reload();
        return url;
    }

    // Builds the screen only now, not in SetUp, so that a test decides which files exist before
    // the first computation. Returns once that computation is over.
    void open() {
        screen = std::make_unique<ExactCopiesView>(coordinator);
        screen->resize(900, 800);
        screen->show();
        waitComputed();
    }
    void waitComputed() {
        // Posted events run before the first look at loading(): a computation that is only queued
        // would otherwise read as finished, and the wait would end at once.
        drainPostedEvents();
        ASSERT_TRUE(runEventsUntil([this] { return !screen->loading(); }, 20s));
    }

    // Looked up anew on each call, so no pointer is kept across a computation that may rebuild the
    // rows. Takes in all check boxes of the screen, which is why their number can stand for the
    // number of listed files.
    QList<QCheckBox*> ticks() const { return screen->findChildren<QCheckBox*>(); }
    // Matches on the whole path, since the file name alone is ambiguous here. A miss records a
    // failure and gives null.
    QCheckBox* tick(const FileURL& file) const {
        for (QCheckBox* box : ticks())
            if (box->text() == QString::fromStdString(file.path())) return box;
        ADD_FAILURE() << "no tick for " << file.path();
        return nullptr;
    }
    // The index counts the confirm buttons in the order the widget tree gives them; it must be
    // below the number of groups, as at() does not accept anything else.
    QPushButton* confirmButton(int group = 0) const {
        return screen->findChildren<QPushButton*>(QStringLiteral("confirm")).at(group);
    }
    QStringList texts(const char* name) const {
        QStringList found;
        for (QLabel* label : screen->findChildren<QLabel*>(QString::fromLatin1(name))) found << label->text();
        return found;
    }
    // Flattens the labels of all confirmed pairs into one list. Each pair adds three lines: the
    // two names, the two paths and the two revisions.
    QStringList pairLines() const {
        QStringList lines;
        for (QWidget* pair : screen->findChildren<QWidget*>(QStringLiteral("pair")))
            for (QLabel* label : pair->findChildren<QLabel*>()) lines << label->text();
        return lines;
    }
    // Builds the expected revision independently of the screen, as "sha256:<digest>:<size>". The
    // digest comes from the file as it is on disk at the moment of the call, the size from the
    // caller, so both must describe the same contents.
    std::string revision(const FileURL& file, std::size_t size) const {
        return "sha256:" + support::testing::sha256sumOf(file.path()) + ":" + std::to_string(size);
    }

    // A placeholder until SetUp puts the watched folder here.
    LibraryRoot root{UUID(), FileURL(), LibraryRootRole::inbox, true, false};
    std::unique_ptr<ExactCopiesView> screen;
    // Atomic because the test's thread sets it while a hook on the hashing side polls it.
    std::atomic<bool> released{false};
};

// A first line of 23 bytes and 3000 more, 3023 in all. Built once, so files written from it are
// equal byte for byte.
const std::string kInvoice = "%PDF-1.4 Rechnung 4711\n" + support::testing::randomBytes(3000, 7);

TEST_F(ExactCopiesScreenTest, OnlyFilesWithEqualBytesFormAGroupUnderTheirRevision) {
    std::string sameSize = kInvoice;
    // Flips the lowest bit of the last byte: the length stays the same and the digest does not, so
    // a grouping by size alone would put four files together instead of three.
    sameSize.back() = static_cast<char>(sameSize.back() ^ 1);
    const FileURL a = item("a/x.pdf", kInvoice);
    item("b/x.pdf", kInvoice);
    item("kopie.pdf", kInvoice);
    item("gleich-lang.pdf", sameSize);
    item("einzeln.pdf", "%PDF-1.4 einzeln");
    open();
    ASSERT_EQ(screen->groups().size(), 1u);
    EXPECT_EQ(screen->groups()[0].candidates.size(), 3u);
    EXPECT_EQ(screen->groups()[0].revision, revision(a, kInvoice.size()));
    EXPECT_EQ(texts("groupRevision"), QStringList{QString::fromStdString(revision(a, kInvoice.size()))});
    EXPECT_EQ(texts("groupHeading"),
              QStringList{text("Gleicher Inhalt \u00B7 ") + QString::number(kInvoice.size()) + text(" Byte")});
    EXPECT_EQ(ticks().size(), 3);
    EXPECT_FALSE(child<QLabel>(*screen, "noGroups")->isVisible());
}

TEST_F(ExactCopiesScreenTest, TheTickedPairIsConfirmedSmallerPathFirstAndListedOldestFirst) {
    const FileURL a = item("a/x.pdf", kInvoice);
    const FileURL b = item("b/x.pdf", kInvoice);
    const FileURL c = item("kopie.pdf", kInvoice);
    open();
    EXPECT_FALSE(confirmButton()->isEnabled());
    // Ticked in the order b, a, while the stored pair below is a, b: the order comes from the
    // paths and not from the clicks.
    tick(b)->click();
    tick(a)->click();
    EXPECT_TRUE(confirmButton()->isEnabled());
    // A pair needs exactly two ticks. The button is off with none, on with two, off again with a
    // third, and on once the third is taken back.
    tick(c)->click();
    EXPECT_FALSE(confirmButton()->isEnabled());
    tick(c)->click();
    click(confirmButton());
    // Two steps in this order: the confirmation runs to its end, then the computation it starts is
    // awaited. Only after that are the ticks cleared.
    finishOperations();
    waitComputed();

    auto stored = library.store->exactCopyConfirmations();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].firstURL.path(), a.path());
    EXPECT_EQ(stored[0].secondURL.path(), b.path());
    for (QCheckBox* box : ticks()) EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(confirmButton()->isEnabled());
    // The confirmed files are still copies of each other, and still listed.
    EXPECT_EQ(ticks().size(), 3);

    // Again the larger path is ticked first, this time for the pair of a and c.
    tick(c)->click();
    tick(a)->click();
    click(confirmButton());
    finishOperations();
    waitComputed();
    const QString rev = QString::fromStdString(revision(a, kInvoice.size()));
    // The pair confirmed first comes first. Its name line reads "x.pdf = x.pdf", so only the path
    // line tells the two files apart.
    EXPECT_EQ(pairLines(), (QStringList{
                               QStringLiteral("x.pdf = x.pdf"),
                               QString::fromStdString(a.path()) + text(" \u2194 ") + QString::fromStdString(b.path()),
                               rev + text(" \u00B7 ") + rev,
                               QStringLiteral("x.pdf = kopie.pdf"),
                               QString::fromStdString(a.path()) + text(" \u2194 ") + QString::fromStdString(c.path()),
                               rev + text(" \u00B7 ") + rev,
                           }));
    EXPECT_FALSE(child<QLabel>(*screen, "noPairs")->isVisible());
}

TEST_F(ExactCopiesScreenTest, AFileChangedAfterTheListingIsRefusedAndTheTicksStay) {
    const FileURL a = item("a/x.pdf", kInvoice);
    const FileURL b = item("b/x.pdf", kInvoice);
    open();
    tick(a)->click();
    tick(b)->click();
    // Written between the listing and the click: the group on screen still carries the old
    // revision while the file has grown by 12 bytes.
    support::testing::writeFile(b.path(), kInvoice + "nachgetragen");
    click(confirmButton());
    finishOperations();
    EXPECT_EQ(coordinator.status(), "Kopie nicht best\u00E4tigt: Source changed since preview");
    EXPECT_TRUE(library.store->exactCopyConfirmations().empty());
    EXPECT_TRUE(tick(a)->isChecked());
    EXPECT_TRUE(tick(b)->isChecked());
    // The tick is held under the revision from the listing. A finished computation would have
    // cleared it, so the refusal has not led to one.
    EXPECT_TRUE(screen->isTicked(a, screen->groups()[0].revision));
    EXPECT_TRUE(confirmButton()->isEnabled());
}

TEST_F(ExactCopiesScreenTest, AComputationThatRunsShowsProgressKeepsTheOldGroupsAndTakesNoSecondRequest) {
    const FileURL a = item("a/x.pdf", kInvoice);
    item("b/x.pdf", kInvoice);
    open();
    tick(a)->click();
    std::atomic<int> hashed{0};
    // Set after open(), so the counter leaves out the first computation. Counting comes before the
    // wait: a count of 1 means the work is held inside its first file.
    access.setCandidateHashed([this, &hashed](const FileURL&) {
        ++hashed;
        while (!released) std::this_thread::sleep_for(5ms);
    });
    click(child<QPushButton>(*screen, "refresh"));
    ASSERT_TRUE(runEventsUntil([&] { return hashed.load() == 1; }, 10s));
    EXPECT_TRUE(screen->loading());
    EXPECT_TRUE(child<QWidget>(*screen, "loading")->isVisible());
    EXPECT_FALSE(child<QPushButton>(*screen, "refresh")->isEnabled());
    EXPECT_EQ(screen->groups().size(), 1u);
    EXPECT_EQ(ticks().size(), 2);
    // Called directly, past the disabled button, so the view itself has to turn down a request
    // while it is loading.
    screen->refresh();
    released = true;
    waitComputed();
    // Time for a second computation to show itself, if the extra request had been kept for later;
    // it would push the count above 2.
    runEventsFor(100ms);
    // One computation over the two files, no second one.
    EXPECT_EQ(hashed.load(), 2);
    EXPECT_FALSE(screen->loading());
    EXPECT_FALSE(child<QWidget>(*screen, "loading")->isVisible());
    // A finished computation clears every tick.
    EXPECT_FALSE(tick(a)->isChecked());
}

TEST_F(ExactCopiesScreenTest, AScreenClosedWhileItsWorkRunsLeavesTheWorkToFinishUnseen) {
    const FileURL a = item("a/x.pdf", kInvoice);
    const FileURL b = item("b/x.pdf", kInvoice);
    open();
    tick(a)->click();
    tick(b)->click();
    std::atomic<int> hashed{0};
    access.setCandidateHashed([this, &hashed](const FileURL&) {
        ++hashed;
        while (!released) std::this_thread::sleep_for(5ms);
    });
    // A confirmation and the computation it starts, with the screen gone.
    click(confirmButton());
    // The work is now held in the hook, so the screen is destroyed in the middle of it and not
    // before or after.
    ASSERT_TRUE(runEventsUntil([&] { return hashed.load() == 1; }, 10s));
    screen.reset();
    // Must come before finishOperations(), since the held work cannot end until the flag is set.
    released = true;
    finishOperations();
    runEventsFor(100ms);
    EXPECT_EQ(library.store->exactCopyConfirmations().size(), 1u);
    // Asks the coordinator, which outlives the screen and keeps the computed groups.
    EXPECT_EQ(coordinator.exactCopies().size(), 1u);
}

TEST_F(ExactCopiesScreenTest, WithNothingToShowBothSectionsSaySo) {
    // A single file has no partner, so it forms no group, and no pair was ever confirmed.
    item("einzeln.pdf", "%PDF-1.4 einzeln");
    open();
    EXPECT_TRUE(screen->groups().empty());
    EXPECT_EQ(child<QLabel>(*screen, "noGroups")->text(),
              text("Keine zwei aktuell lesbaren Dateien mit gleichem Inhalt gefunden."));
    EXPECT_TRUE(child<QLabel>(*screen, "noGroups")->isVisible());
    EXPECT_EQ(child<QLabel>(*screen, "noPairs")->text(), text("Noch keine konkreten Kopie-Paare best\u00E4tigt."));
    EXPECT_TRUE(child<QLabel>(*screen, "noPairs")->isVisible());
}

// ---- The text order

TEST(ExactCopyOrder, NamesSortByComposedCodePointsAndRawBytesWhereTheyAreNotText) {
    struct Row {
        std::string smaller, larger;
    };
    // The same name in two spellings: one code point U+00E9, or an e followed by U+0301. By raw
    // bytes the second would sort before "/e/f.pdf", as e comes before f; composed, both have
    // U+00E9, which lies after f.
    const std::string composed = "/e/\u00E9.pdf";
    const std::string decomposed = "/e/e\u0301.pdf";
    const Row rows[] = {
        {"/B.pdf", "/a.pdf"},                  // case-sensitive: upper case first
        {"/Z.pdf", "/\u00C4.pdf"},             // code points, not a German collation
        {"/e/f.pdf", decomposed},              // NFD sorts as its composed form
        {"/e/f.pdf", composed},
        {"/a\xfe.pdf", "/a\xff.pdf"},         // not UTF-8: raw bytes
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.smaller + " < " + row.larger);
        // Both directions are checked, so a comparison that answers the same for any two texts
        // fails.
        EXPECT_TRUE(ui::textOrderLess(row.smaller, row.larger));
        EXPECT_FALSE(ui::textOrderLess(row.larger, row.smaller));
    }
    // Neither is less than the other: the two spellings have equal keys.
    EXPECT_FALSE(ui::textOrderLess(decomposed, composed));
    EXPECT_FALSE(ui::textOrderLess(composed, decomposed));

    // Equal keys keep the order they came in.
    auto candidate = [](const std::string& path) {
        // Size and digest are the same for each candidate, so they all fall into one group and
        // only the path order is left to test.
        return ExactCopyCandidate{FileURL::fromPath(path), {3, std::string(64, 'a'), "1:1"}};
    };
    const auto groups = ui::exactCopyGroups({candidate("/a.pdf"), candidate(decomposed), candidate("/B.pdf"),
                                             candidate(composed), candidate("/e/f.pdf")});
    ASSERT_EQ(groups.size(), 1u);
    std::vector<std::string> paths;
    for (const auto& each : groups[0].candidates) paths.push_back(each.url.path());
    // The decomposed spelling stands before the composed one only because it was second in the
    // input and the composed one fourth.
    EXPECT_EQ(paths, (std::vector<std::string>{"/B.pdf", "/a.pdf", "/e/f.pdf", decomposed, composed}));

    // Groups in text order of their revision, whatever order the files came in.
    auto copy = [](const std::string& path, char digit, std::int64_t bytes) {
        return ExactCopyCandidate{FileURL::fromPath(path), {bytes, std::string(64, digit), "1:1"}};
    };
    // Six files give three groups: 4 and 6, 2 and 5, 1 and 3. The revisions compare as text, so
    // size 10 comes before size 9, because the character 1 is less than 9.
    const auto ordered = ui::exactCopyGroups({copy("/1.pdf", 'b', 9), copy("/2.pdf", 'a', 9), copy("/3.pdf", 'b', 9),
                                              copy("/4.pdf", 'a', 10), copy("/5.pdf", 'a', 9), copy("/6.pdf", 'a', 10)});
    std::vector<std::string> revisions;
    for (const auto& group : ordered) revisions.push_back(group.revision);
    EXPECT_EQ(revisions, (std::vector<std::string>{"sha256:" + std::string(64, 'a') + ":10",
                                                   "sha256:" + std::string(64, 'a') + ":9",
                                                   "sha256:" + std::string(64, 'b') + ":9"}));
}

}  // namespace
}  // namespace vaderuzuze::testing
