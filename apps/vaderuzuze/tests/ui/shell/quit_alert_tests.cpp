// The application's quit alert: a modal message box with the fixed texts as
// plain text, whose one button answers Enter and Escape.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ui/shell/quit_alert.hpp"
#include "ui/shell/vaderuzuze_delegate.hpp"

namespace vaderuzuze {
namespace {

// Runs `answer` on the alert once it is up; the presenter returns when the
// alert is gone.
void presentAndAnswer(const ui::QuitAlert& alert, const std::function<void(QMessageBox&)>& answer) {
    // Both counters belong to one alert: the answer is given once, and the ticks after it measure
    // how long the alert outlives it.
    bool answered = false;
    int ticksSinceAnswer = 0;
    // The presenter blocks until the alert is gone, so the answer has to come from inside its
    // event loop. The timer is started before the call for that reason.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        if (!answered) {
            // Set before the answer runs, so a tick that fires while the answer processes events
            // cannot answer a second time.
            answered = true;
            answer(*box);
        } else if (++ticksSinceAnswer == 300) {
            // The answer did not close it: fail, rather than hang.
            ADD_FAILURE() << "the alert stayed open";
            // Reached at the 300th tick of 10 ms after the answer, so after about three seconds;
            // ending the box lets the presenter return.
            box->done(0);
        }
    });
    poll.start();
    ui::presentInMessageBox(alert);
    EXPECT_TRUE(answered);
}

ui::QuitAlert gateAlert(std::string reason) {
    return {ui::VaderuzuzeDelegate::kAlertMessage, std::move(reason), {ui::VaderuzuzeDelegate::kAlertButton}};
}

TEST(QuitAlert, ShowsTheFixedTextsAsPlainTextWithOneButton) {
    EXPECT_STREQ(ui::VaderuzuzeDelegate::kAlertMessage, "Aktualisierung bitte sp\xC3\xA4ter installieren");
    EXPECT_STREQ(ui::VaderuzuzeDelegate::kAlertButton, "OK");
    // Tags and an entity together: read as rich text, the tags would vanish and &amp; would become
    // a single &.
    const std::string markup = "<b>Bitte</b> warte &amp; <i>sieh</i>";
    presentAndAnswer(gateAlert(markup), [&](QMessageBox& box) {
        EXPECT_EQ(box.text(), QString::fromUtf8("Aktualisierung bitte sp\xC3\xA4ter installieren"));
        EXPECT_EQ(box.informativeText(), QString::fromStdString(markup));
        std::vector<QString> shown;
        for (QLabel* label : box.findChildren<QLabel*>()) {
            // Labels without text, such as one that holds only an icon, say nothing about the
            // format.
            if (label->text().isEmpty()) continue;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            shown.push_back(label->text());
        }
        // The loop checks only the labels it finds; this makes sure that the reason is among them.
        EXPECT_NE(std::find(shown.begin(), shown.end(), QString::fromStdString(markup)), shown.end());
        const auto buttons = box.findChildren<QPushButton*>();
        // A failed assertion leaves only this lambda; the alert then stays up until the poll in
        // presentAndAnswer ends it.
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
        buttons[0]->click();
    });
}

TEST(QuitAlert, EnterAndEscapeBothDismissIt) {
    // Qt tells the main Return key from the keypad's Enter, so both are tried.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        presentAndAnswer(gateAlert("Bitte beende zuerst die laufende Analyse."),
                         [key](QMessageBox& box) { QTest::keyClick(&box, key); });
        // Nothing modal may be left over, or the next key would meet the wrong box.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

}  // namespace
}  // namespace vaderuzuze
