// The settings window photographed at its own size (430 pixels wide, as
// high as its content): a build without update configuration whose
// autostart entry is present, and the same with a long English reason in
// the note, which must wrap and stay whole.
#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_version/app_version.hpp"
#include "launch_at_login/xdg_autostart_login_item.hpp"
#include "screenshot.hpp"
#include "settings_window_fixture.hpp"
#include "support_testing/temporary_folder.hpp"
#include "ui/shell/app_info.hpp"

namespace vaderuzuze {
namespace {

class SettingsScreenshots : public testing::SettingsWindowTest {
protected:
    // Builds the window as the fixture's open does, but with the version text this build reports
    // instead of the fixed kVersionLine, and without a tray callback. The window belongs to
    // `settings`, so the returned reference ends with the fixture's TearDown.
    ui::VaderuzuzeSettings& openWithBuildVersion(std::shared_ptr<LoginItemService> loginItem) {
        settings = std::make_unique<ui::VaderuzuzeSettings>(
            std::make_unique<LaunchAtLoginManager>(std::move(loginItem)), *updates.updater,
            [] { return QString::fromStdString(AppVersionDisplay::current(ui::appInfo())); });
        return *settings;
    }

    // Photographs the window at the size it already has and turns each reported fault into a test
    // failure. The height is then held against what the layout needs at 430 pixels: a smaller
    // window would cut content off, a taller one would leave a gap.
    void expectWhole(ui::VaderuzuzeSettings& window, const char* fileName) {
        const QSize own = window.size();
        ASSERT_EQ(own.width(), 430);
        const auto taken = testing::photograph(window, own, QString::fromLatin1(fileName));
        for (const std::string& fault : taken.faults) ADD_FAILURE() << fault;
        EXPECT_EQ(window.size(), own) << "the window kept its own size";
        EXPECT_EQ(window.height(), window.layout()->totalHeightForWidth(430));
    }

    support::testing::TemporaryFolder home;
};

TEST_F(SettingsScreenshots, ABuildWithoutUpdatesAndWithItsAutostartEntry) {
    auto entry = std::make_shared<XdgAutostartLoginItem>(home / "autostart", "/opt/Vaderuzuze/vaderuzuze");
    // Registered before the window is made, so that the switch is already on when it is first
    // read. The entry goes into the temporary folder, which keeps the user's own autostart folder
    // out of the test.
    entry->registerItem();
    auto& window = openWithBuildVersion(entry);
    ASSERT_TRUE(loginSwitch()->isChecked());
    expectWhole(window, "settings.png");
    // Qt calls a child visible only while its window is shown. This test never shows the window
    // itself, so both checks have to follow the photograph.
    EXPECT_FALSE(note()->isVisible());
    EXPECT_TRUE(part<QLabel>("updateMessage")->isVisible());
}

TEST_F(SettingsScreenshots, ALongEnglishReasonInTheNoteWrapsAndStaysWhole) {
    service = std::make_shared<testing::FakeLoginItemService>(kLoginItemEnabled);
    // The service starts enabled and refuses to be switched off, which is what brings the long
    // reason into the note.
    service->unregisterFailure = testing::loginItemSystemError(
        EROFS, "The autostart folder lies on a file system that is mounted read-only, so its entries cannot be "
               "removed until it is mounted for writing again");
    auto& window = openWithBuildVersion(service);
    window.show();
    // The click asks for the entry's removal. As that fails, the switch must stay on and the note
    // must appear.
    loginSwitch()->click();
    ASSERT_TRUE(loginSwitch()->isChecked());
    ASSERT_TRUE(note()->isVisible());
    expectWhole(window, "settings-long-note.png");
    // Three line spacings is a lower bound only, so another font may wrap the text over more
    // lines.
    EXPECT_GE(note()->height(), 3 * note()->fontMetrics().lineSpacing()) << "the reason wraps over lines";
}

}  // namespace
}  // namespace vaderuzuze
