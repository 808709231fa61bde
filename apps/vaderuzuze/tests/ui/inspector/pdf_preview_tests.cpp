// The inspector's preview: a document is opened once per location, broken
// files leave it empty without harm and are tried again, huge pages are
// drawn at the frame's size, and the pages turn with Page Up and Down.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "document_inspector_fixture.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "ui/inspector/pdf_page_picture.hpp"

namespace vaderuzuze {
namespace {

using document_workflow::testing::PDFWriter;
using support::FileURL;
using support::testing::readFile;
using support::testing::writeFile;

// Each test here gets its input from fileWith() and a settled widget from previewOf(); the tests
// of the whole sheet go through present() and preview() instead.
class PDFPreviewTest : public testing::DocumentInspectorTest {
protected:
    // A preview of its own, settled after its first attempt.
    std::unique_ptr<ui::PDFPreview> previewOf(const FileURL& file) {
        // The wait is an EXPECT, so after 20 seconds without rest the test is marked failed, but
        // the preview is still returned and the caller's own checks run too.
        auto made = std::make_unique<ui::PDFPreview>(file);
        EXPECT_TRUE(testing::runEventsUntil([&made] { return !made->working(); }, std::chrono::seconds(20)));
        return made;
    }
    // The same name gives the same path, so a test can put other bytes at one location by calling
    // this again.
    FileURL fileWith(const std::string& name, const std::string& bytes) {
        const FileURL file = FileURL::fromPath(disk / name);
        writeFile(file.path(), bytes);
        return file;
    }
};

TEST_F(PDFPreviewTest, AFittedSizeIsWorkedOutBeforeAnyPicture) {
    const double infinite = std::numeric_limits<double>::infinity();
    struct Case {
        double width;
        double height;
        QSize fitted;
    };
    // A page smaller than the frame is scaled up, as 1 x 1 shows. 14400 x 1 would come to a height
    // of 0.02, which is held at 1 so that a picture exists at all. A zero, negative, NaN or
    // infinite side gives the invalid QSize().
    const std::vector<Case> cases = {
        {595, 842, QSize(297, 420)},     {842, 595, QSize(300, 212)},   {20000, 20000, QSize(300, 300)},
        {1, 1, QSize(300, 300)},         {14400, 1, QSize(300, 1)},     {0, 842, QSize()},
        {-595, 842, QSize()},            {std::nan(""), 842, QSize()},  {infinite, 842, QSize()},
    };
    for (const Case& test : cases)
        EXPECT_EQ(ui::fittedPixelSize(test.width, test.height, QSize(300, 420)), test.fitted)
            << test.width << " x " << test.height;
    // Here 840/842 is the smaller scale, and 595 * 0.9976 = 593.6 rounds to 594.
    EXPECT_EQ(ui::fittedPixelSize(595, 842, QSize(600, 840)), QSize(594, 840)) << "a screen of pixel ratio 2";
}

TEST_F(PDFPreviewTest, TheFirstPageIsShownFittedAndTheDocumentIsOpenedOncePerLocation) {
    const auto shown = previewOf(source);
    EXPECT_EQ(shown->openAttempts(), 1);
    EXPECT_EQ(shown->documentURL(), source);
    EXPECT_EQ(shown->pageCount(), 1);
    ASSERT_FALSE(shown->picture().isNull());
    const double ratio = shown->devicePixelRatioF();
    // The picture is measured in device pixels: 297 x 420 at ratio 1, 594 x 840 at ratio 2.
    EXPECT_EQ(shown->picture().size(), QSize(static_cast<int>(std::lround(297 * ratio)), static_cast<int>(420 * ratio)));
    for (int rebuild = 0; rebuild < 20; ++rebuild) shown->updateDocument(source);
    // An opening that was only queued by one of the twenty updates would go unnoticed without this
    // drain; the count is read after it.
    testing::drainPostedEvents();
    EXPECT_EQ(shown->openAttempts(), 1);

    // Another location is opened; one asked for while an attempt runs waits
    // for it, and only the latest is shown.
    const FileURL other = fileWith("Andere.pdf", PDFWriter().textLines({"Andere"}).data());
    const FileURL third = fileWith("Dritte.pdf", PDFWriter().textLines({"Dritte"}).data());
    // No event loop runs between the two updates, so the third location is asked for while the
    // attempt for the second is still under way.
    shown->updateDocument(other);
    EXPECT_TRUE(shown->working());
    shown->updateDocument(third);
    // The wait is for the location itself and not for idleness, since the second document may be
    // shown on the way.
    ASSERT_TRUE(testing::runEventsUntil([&shown, &third] { return shown->documentURL() == third; }, std::chrono::seconds(20)));
    // This is an upper bound: one attempt for the source, at most one for each of the two later
    // locations.
    EXPECT_LE(shown->openAttempts(), 3);
}

TEST_F(PDFPreviewTest, StatusChangesOfARunningPrepareOpenNothingAndTheOriginalStaysShown) {
    present();
    ASSERT_TRUE(previewSettled());
    ASSERT_EQ(preview()->openAttempts(), 1);
    QSignalSpy statuses(model.get(), &ui::WorkspaceModel::statusChanged);
    prepared(*model);
    // Without proof that the status did change, an unchanged number of attempts would say nothing.
    EXPECT_GE(statuses.count(), 2);
    testing::drainPostedEvents();
    EXPECT_EQ(preview()->openAttempts(), 1);
    EXPECT_EQ(preview()->documentURL(), source);
    EXPECT_EQ(label("previewCaption")->text(), QStringLiteral("Die Vorschau zeigt das Original."));
}

TEST_F(PDFPreviewTest, BrokenFilesLeaveThePreviewEmptyAndAreTriedAgainHugePagesAreScaledDown) {
    // The intact bytes serve twice: halved as a broken case, and whole to mend the file later.
    const std::string invoice = readFile(source.path());
    struct Case {
        const char* name;
        std::string bytes;
        bool shows;
    };
    const std::vector<Case> cases = {
        {"no bytes", "", false},
        {"cut in half", invoice.substr(0, invoice.size() / 2), false},
        {"a text file", "Rechnung 42\nBetrag: 39,00 EUR\n", false},
        {"a page of 20,000 by 20,000 points", PDFWriter().textPage({{72, 19000, 400, "Riesig"}}, {20000, 20000}).data(),
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Every case writes to the same path, but gets a new preview, so attempts are counted from
        // one again.
        const FileURL file = fileWith("kaputt.pdf", test.bytes);
        const auto shown = previewOf(file);
        EXPECT_EQ(shown->documentURL().has_value(), test.shows);
        EXPECT_EQ(shown->picture().isNull(), !test.shows);
        if (test.shows) {
            // The frame of 300 x 420 is scaled by the pixel ratio; at 1.5 the limits are 450 and
            // 630.
            EXPECT_LE(shown->picture().width(), static_cast<int>(300 * shown->devicePixelRatioF()));
            EXPECT_LE(shown->picture().height(), static_cast<int>(420 * shown->devicePixelRatioF()));
            continue;
        }
        // The location is the same as before, yet it is opened again, because the first attempt
        // showed nothing. A document that is shown would not be reopened.
        shown->updateDocument(file);
        ASSERT_TRUE(testing::runEventsUntil([&shown] { return !shown->working(); }, std::chrono::seconds(20)));
        EXPECT_EQ(shown->openAttempts(), 2) << "each update tries once more";
        // Mended, it shows at the next update.
        writeFile(file.path(), invoice);
        // Neither the preview nor the location is new, only the bytes, so a remembered failure
        // would show up here.
        shown->updateDocument(file);
        ASSERT_TRUE(testing::runEventsUntil([&shown] { return !shown->working(); }, std::chrono::seconds(20)));
        EXPECT_EQ(shown->documentURL(), file);
        EXPECT_FALSE(shown->picture().isNull());
    }
}

TEST_F(PDFPreviewTest, PageUpAndPageDownTurnThePagesWithinTheDocument) {
    // The middle page is the only landscape one, which lets the picture itself tell which page is
    // drawn.
    const FileURL book = fileWith("Drei Seiten.pdf", PDFWriter()
                                                          .textLines({"Seite eins"})
                                                          .textLines({"Seite zwei"}, {842, 595})
                                                          .textLines({"Seite drei"})
                                                          .data());
    const auto shown = previewOf(book);
    ASSERT_EQ(shown->pageCount(), 3);
    const QImage first = shown->picture();
    // The key goes straight to the widget, so no window has to be active. The result is false when
    // the page is not drawn within 20 seconds.
    const auto turn = [&shown](Qt::Key key) {
        QTest::keyClick(shown.get(), key);
        return testing::runEventsUntil([&shown] { return !shown->working(); }, std::chrono::seconds(20));
    };
    struct Step {
        Qt::Key key;
        int page;
    };
    // Pages count from 0. Page Up on page 0 and Page Down on page 2 stay where they are, and the
    // last step ends on page 1, the one examined below.
    for (const Step step : {Step{Qt::Key_PageUp, 0}, Step{Qt::Key_PageDown, 1}, Step{Qt::Key_PageDown, 2},
                            Step{Qt::Key_PageDown, 2}, Step{Qt::Key_PageUp, 1}}) {
        ASSERT_TRUE(turn(step.key));
        EXPECT_EQ(shown->currentPage(), step.page);
    }
    EXPECT_GT(shown->picture().width(), shown->picture().height()) << "the second page lies landscape";
    EXPECT_NE(shown->picture(), first);
    // Five key presses later the document has still been opened a single time: turning pages
    // reuses it.
    EXPECT_EQ(shown->openAttempts(), 1);

    // In the sheet the keys turn the pages wherever the focus is.
    model->setDocuments({recordOf(book)});
    // The selection is set before the sheet is presented, so the sheet starts with the three
    // pages.
    model->setSelection(book);
    model->selectionChanged();
    present();
    ASSERT_TRUE(previewSettled());
    groupHeader()->click();
    sheet->activateWindow();
    // A widget receives keyboard focus only in an active window, so the focus is set after this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    field()->setFocus();
    // The key is sent to the text field and not to the preview; page 1 then proves that it was
    // passed on.
    QTest::keyClick(field(), Qt::Key_PageDown);
    ASSERT_TRUE(previewSettled());
    EXPECT_EQ(preview()->currentPage(), 1);
}

}  // namespace
}  // namespace vaderuzuze
