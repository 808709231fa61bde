// The screens' tests drive real widgets on the offscreen platform. Settings
// and data go to a private folder of this process, never to the user's own.
#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fake_desktop_opener.hpp"
#include "ui/widgets/application_style.hpp"
#include "ui/shell/german_translations.hpp"

int main(int argc, char** argv) {
    // The local HTTPS servers (the update screens', fake-google's): a client
    // that goes away mid-reply must give an error, not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (std::filesystem::temp_directory_path() / "vz-ui-home.XXXXXX").string();
    const std::string home = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    QApplication application(argc, argv);
    QApplication::setOrganizationName("Vaderuzuze");
    QApplication::setApplicationName("Vaderuzuze");
    // The screens are tested in the words the application shows them in.
    vaderuzuze::ui::installGermanTranslations(application);
    // And drawn in the application's style.
    vaderuzuze::ui::useApplicationStyle(application);
    // No test reaches the desktop's programs.
    vaderuzuze::testing::installFakeDesktopOpener();
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
