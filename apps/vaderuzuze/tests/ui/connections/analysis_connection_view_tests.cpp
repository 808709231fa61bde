// The AI connection screen: what a check shows for every outcome, that the
// last outcome stays while the next check runs, and that a screen left
// during a check is gone without harm.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "agent_home.hpp"
#include "analysis_sample.hpp"
#include "event_loop.hpp"
#include "roots_screen_widgets.hpp"
#include "support_testing/files.hpp"
#include "ui/connections/adapter_checks.hpp"

using namespace vaderuzuze;
using namespace vaderuzuze::testing;
using namespace std::chrono_literals;
using codex_inference::InferenceError;
using Kind = InferenceError::Kind;

namespace {

// Drives the AI connection screen by mouse and keyboard and reads back its button, its result
// label and checking(). A click asks the factory for a check, the check runs on a pool thread
// while the test keeps the event loop turning, and its outcome reaches the label as text. Most
// tests take their checks from ScriptedChecks, whose `hold` flag keeps a check open for as long as
// the test needs; the others go through adapterChecks. Whatever a check reads must outlive it, so
// the tear-downs empty the thread pool first and then deliver the events left behind.
const QString kReady = QStringLiteral(
    "Bereit: Anmeldung, Kontingent und Isolation geprüft. Kein Dokument übertragen und kein Modellaufruf ausgelöst.");

// Checks that answer from the test: each holds while `hold` is set and then
// returns `outcome`; `made` counts the checks the screen asked for.
struct ScriptedChecks {
    // Atomic because the test sets it while a check polls it on another thread.
    std::atomic<bool> hold = false;
    std::atomic<int> made = 0;
    // Empty stands for a check without error. It is a plain field, so the test writes it only
    // while no check is running.
    std::optional<InferenceError> outcome;

    // Works in two stages: the outer call counts and hands out a check, the inner one waits and
    // answers. Both reach the struct through `this`, so it has to outlive the checks it gave out.
    ui::ConnectionCheckFactory factory() {
        return [this]() -> ui::ConnectionCheck {
            ++made;
            return [this] {
                while (hold) std::this_thread::sleep_for(2ms);
                // Read after the wait, so an outcome set before `hold` falls is the one returned.
                return outcome;
            };
        };
    }
};

class AnalysisConnectionTest : public ::testing::Test {
protected:
    // `hold` falls first: a check still polling it would keep waitForDone from ever returning. The
    // events drained afterwards are those that finished checks posted to the view.
    void TearDown() override {
        checks.hold = false;
        QThreadPool::globalInstance()->waitForDone();
        drainPostedEvents();
    }

    ui::AnalysisConnectionView& open(ui::ConnectionCheckFactory factory) {
        view = std::make_unique<ui::AnalysisConnectionView>(std::move(factory));
        view->show();
        return *view;
    }
    // Looked up on every call, so after a second open() it finds the new view's button and not the
    // old one's.
    QPushButton* button() const { return part<QPushButton>(view.get(), "check"); }
    QLabel* result() const { return part<QLabel>(view.get(), "result"); }

    // Presses the button and waits for the check's end.
    void checkToTheEnd() {
        QTest::mouseClick(button(), Qt::LeftButton);
        // ASSERT_TRUE leaves this helper alone; after a timeout the calling test goes on to its
        // own expectations.
        ASSERT_TRUE(runEventsUntil([this] { return !view->checking(); }, 10s));
    }

    // Declared before `view`, so the view is destroyed first and the checks it may still use last.
    ScriptedChecks checks;
    std::unique_ptr<ui::AnalysisConnectionView> view;
};

}  // namespace

TEST_F(AnalysisConnectionTest, AtFirstNoResultAndTheButtonIsReady) {
    open(checks.factory());
    EXPECT_FALSE(result()->isVisible());
    EXPECT_EQ(button()->text(), QStringLiteral("Verbindungsstatus prüfen"));
    EXPECT_TRUE(button()->isEnabled());
    // Opening the screen must not start a check by itself.
    EXPECT_EQ(checks.made, 0);
}

TEST_F(AnalysisConnectionTest, ACheckWithoutErrorReportsReady) {
    open(checks.factory());
    checkToTheEnd();
    EXPECT_TRUE(result()->isVisible());
    EXPECT_EQ(result()->text(), kReady);
    EXPECT_EQ(result()->textFormat(), Qt::PlainText);
    EXPECT_EQ(checks.made, 1);
}

// Every failure through the real adapter, whose preparation fails with it.
TEST_F(AnalysisConnectionTest, EveryFailureReadsNotReadyWithItsEnglishDescription) {
    // Kept by hand: a kind added to InferenceError is tested here once it is added to this list.
    const Kind kinds[] = {Kind::routeConfinementUnavailable,
                          Kind::unsupportedBinary,
                          Kind::invalidRequest,
                          Kind::invalidOutput,
                          Kind::busy,
                          Kind::authenticationRequired,
                          Kind::usageUnavailable,
                          Kind::unsafeConfiguration,
                          Kind::protocolViolation,
                          Kind::transportLost,
                          Kind::deadlineExceeded,
                          Kind::interrupted,
                          Kind::outcomeUnknown};
    // Atomic because the loop writes it and the preparation reads it during the check. The view
    // outlives this local, so no check may still run when the body ends.
    std::atomic<Kind> failing = Kind::busy;
    // The return type is spelled out because a body that only throws would be deduced as void.
    open(ui::adapterChecks([&failing](std::stop_token) -> std::unique_ptr<codex_inference::AppServerInferenceEngine> {
        throw InferenceError(failing.load());
    }));
    // One view serves all rounds, so each round also shows that the previous failure's text is
    // replaced.
    for (const Kind kind : kinds) {
        SCOPED_TRACE(std::string(codex_inference::rawValue(kind)));
        failing = kind;
        checkToTheEnd();
        // Converted by data and size, so the text needs no terminating null.
        EXPECT_EQ(result()->text(),
                  QStringLiteral("Nicht bereit: ") + QString::fromUtf8(codex_inference::message(kind).data(),
                                                                       static_cast<qsizetype>(
                                                                           codex_inference::message(kind).size())));
    }
}

TEST_F(AnalysisConnectionTest, WhileACheckRunsTheButtonWaitsAndTheLastResultStays) {
    open(checks.factory());
    checkToTheEnd();
    ASSERT_EQ(result()->text(), kReady);

    // Set before the click, or the check could end before the running state is looked at. The
    // first check has ended, so `outcome` may be written too.
    checks.hold = true;
    checks.outcome = InferenceError(Kind::authenticationRequired);
    QTest::mouseClick(button(), Qt::LeftButton);
    runEventsFor(50ms);
    EXPECT_TRUE(view->checking());
    EXPECT_EQ(button()->text(), QStringLiteral("Verbindung wird geprüft…"));
    EXPECT_FALSE(button()->isEnabled());
    EXPECT_TRUE(result()->isVisible());
    // The outcome is already set to a failure, yet the ready text of the first check has to stay
    // until the second one ends.
    EXPECT_EQ(result()->text(), kReady);
    // The disabled button takes no second check.
    QTest::mouseClick(button(), Qt::LeftButton);

    checks.hold = false;
    ASSERT_TRUE(runEventsUntil([this] { return !view->checking(); }, 10s));
    EXPECT_EQ(result()->text(), QStringLiteral("Nicht bereit: ") +
                                    QString::fromStdString(InferenceError(Kind::authenticationRequired).description()));
    EXPECT_TRUE(button()->isEnabled());
    // One check from checkToTheEnd and one held: a click taken by the disabled button would have
    // made it 3.
    EXPECT_EQ(checks.made, 2);
}

TEST_F(AnalysisConnectionTest, AScreenLeftDuringACheckComesBackIdle) {
    open(checks.factory());
    checks.hold = true;
    QTest::mouseClick(button(), Qt::LeftButton);
    runEventsFor(20ms);
    // Destroys the view while its check still polls `hold`. The second view shares the same
    // `checks`, and the late outcome would read as ready if it reached that view.
    view.reset();
    open(checks.factory());
    checks.hold = false;
    // The old check ends and its events are delivered before the expectations, so a stray result
    // would have had its chance to show.
    QThreadPool::globalInstance()->waitForDone();
    drainPostedEvents();
    EXPECT_FALSE(view->checking());
    EXPECT_FALSE(result()->isVisible());
    EXPECT_TRUE(button()->isEnabled());
}

TEST_F(AnalysisConnectionTest, TheCheckButtonIsReachedByTab) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QPushButton(QStringLiteral("davor"), &window);
    layout->addWidget(before);
    auto* screen = new ui::AnalysisConnectionView(checks.factory(), &window);
    layout->addWidget(screen);
    window.show();
    window.activateWindow();
    before->setFocus();
    // Tab moves on from the widget that has the focus, so the test waits until the window system
    // has really given it to `before`.
    ASSERT_TRUE(runEventsUntil([before] { return before->hasFocus(); }, 2s));
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), screen->findChild<QPushButton*>(QStringLiteral("check")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // Waits for the start of the check, not its end. TearDown waits for that, after `window` and
    // its screen are gone but with `checks` still alive.
    EXPECT_TRUE(runEventsUntil([&] { return checks.made == 1; }, 2s));
}

namespace {

// The real adapter, made per check with the fake agent through the real
// transport and factory.
class AnalysisConnectionEndToEnd : public codex_inference::testing::AgentHomeTest {
protected:
    void SetUp() override {
        AgentHomeTest::SetUp();
        support::testing::writeFile(home + "/.codex/config.toml", "");
    }
    // The pool is emptied before the base class tears down, so no check is using the agent home by
    // then.
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();
        drainPostedEvents();
        AgentHomeTest::TearDown();
    }
};

}  // namespace

TEST_F(AnalysisConnectionEndToEnd, TheRealAdapterReportsReadyAgainstAWellBehavedAgent) {
    // An empty reason means the sandbox is available; otherwise the test is skipped and not
    // failed.
    if (const std::string reason = codex_inference::testing::sandboxUnavailable(); !reason.empty())
        GTEST_SKIP() << reason;
    codex_inference::JSONValue::Object scenario;
    scenario.insert_or_assign("answer", codex_inference::testing::sampleAnswer());
    scenario.insert_or_assign("config",
                              codex_inference::JSONValue::Object{{"mcp_servers", codex_inference::JSONValue::Object{}}});
    // Written before the first press, since each check prepares an adapter against it.
    writeScenario(scenario);
    std::atomic<int> prepared = 0;
    ui::AnalysisConnectionView view(ui::adapterChecks([&](std::stop_token stop) {
        ++prepared;
        return codex_inference::NativeCodexFactory::prepare(FAKE_CODEX, std::move(stop), environment);
    }));
    view.show();
    auto* button = view.findChild<QPushButton*>(QStringLiteral("check"));
    for (int press = 1; press <= 2; ++press) {
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(runEventsUntil([&] { return !view.checking(); }, 30s));
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(view.result().has_value());
        EXPECT_EQ(*view.result(), kReady);
        // One fresh adapter, and so one preparation, per check.
        EXPECT_EQ(prepared, press);
    }
}
