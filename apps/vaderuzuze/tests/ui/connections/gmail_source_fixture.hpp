/*
 * Opens a Gmail sheet on a fake sign-in and reads its controls by object name. A test first stores
 * the settings it needs, then calls open(), since the lookups for buttons, fields and labels
 * search the current sheet. The sheet and the test share the fake service, so a test can steer a
 * sign-in while it runs.
 */
#pragma once
// The Gmail sheet over a real coordinator and library, the fake sign-in and
// the scripted folder panel; the Gmail settings start empty in every test.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <memory>

#include "coordinator/mail/gmail_source_settings.hpp"
#include "coordinator/settings/observed_settings.hpp"
#include "event_loop.hpp"
#include "fake_gmail_source.hpp"
#include "gmail_settings.hpp"
#include "roots_screen_fixture.hpp"
#include "roots_screen_widgets.hpp"
#include "ui/connections/gmail_source_view.hpp"

namespace vaderuzuze::testing {

class GmailSourceTest : public RootsScreenTest {
protected:
    void SetUp() override { clearGmailSettings(); }
    void TearDown() override {
        // Frees a sign-in that a failed test left waiting; its loop ends only when this flag is
        // false, and the wait below would otherwise time out.
        service->holdSignIn = false;
        if (sheet) {
            ASSERT_TRUE(runEventsUntil([this] { return !sheet->working(); }, std::chrono::seconds(10)));
        }
        // Dropped before the settings are cleared, so that no open sheet reacts to the clearing.
        sheet.reset();
        clearGmailSettings();
    }

    static void store(const QString& key, const QVariant& value) { ObservedSettings::shared().setValue(key, value); }
    static QVariant setting(const QString& key) { return ObservedSettings::shared().value(key); }

    ui::GmailSourceView& open() {
        sheet = std::make_unique<ui::GmailSourceView>(coordinator, service, panel.chooser());
        sheet->show();
        drainPostedEvents();
        return *sheet;
    }

    QPushButton* button(const char* name) const { return part<QPushButton>(sheet.get(), name); }
    QLineEdit* field(const char* name) const { return part<QLineEdit>(sheet.get(), name); }
    QLabel* label(const char* name) const { return part<QLabel>(sheet.get(), name); }
    QCheckBox* backgroundSwitch() const { return part<QCheckBox>(sheet.get(), "enabled"); }

    // Waits until the panel's note reads `text`.
    bool noteReads(const QString& text) const {
        return runEventsUntil([this, &text] { return label("note")->isVisible() && label("note")->text() == text; },
                              std::chrono::seconds(10));
    }

    std::shared_ptr<FakeGmailSource> service = std::make_shared<FakeGmailSource>();
    std::unique_ptr<ui::GmailSourceView> sheet;
};

}  // namespace vaderuzuze::testing
