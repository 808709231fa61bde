// The login item as an XDG autostart entry, written into a temporary
// configuration folder and checked by the desktop's own validator: the
// entry starts exactly this program, whatever its path holds, and reads
// back as switched on only while it does.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_permissions_as_user.hpp"
#include "launch_at_login/desktop_entry_exec.hpp"
#include "launch_at_login/launch_at_login_manager.hpp"
#include "launch_at_login/xdg_autostart_login_item.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

// A program path with everything a launcher could misread: a blank, a
// field-code sign, quotes, a backslash, a dollar and a backtick.
const std::string kAwkwardExecutable = "/opt/Mein Büro/100% \"neu\" a\\b $HOME `id`/vaderuzuze";

// Changes an environment variable for one scope and puts the former state back at its end. The
// environment belongs to the whole process, so a leftover value would reach later tests. Nested
// objects for one name unwind in reverse order, each restoring what it found.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The text is copied before the variable changes, because setenv may invalidate the
        // pointer from getenv. A variable that was unset leaves old_ empty, which the destructor
        // takes as "unset it again".
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, at the wrong moment.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object. String literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// A file that cannot be opened reads as an empty string, with no error.
std::string fileContents(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// desktop-file-validate's verdict: its output, empty when the entry passes.
std::string validatorComplaints(const std::string& entry) {
    // The path stands between single quotes and so must not contain one itself. Error output is
    // merged in, and the exit status is printed as the last line so that it arrives through the
    // same pipe.
    const std::string command = "desktop-file-validate '" + entry + "' 2>&1; echo \"exit $?\"";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // Returns a text instead of an empty string, so that a check that never ran does not count as
    // a pass.
    if (!pipe) return "cannot run desktop-file-validate";
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
    // Passing takes both silence and exit status 0. A warning followed by "exit 0" is still
    // returned as a complaint, and so is the shell's message when the validator is not installed.
    return output == "exit 0\n" ? std::string() : output;
}

std::optional<std::string> execLine(const std::string& contents) {
    // The leading newline ties the match to the start of a line, so a key such as TryExec is not
    // taken for Exec.
    const std::size_t start = contents.find("\nExec=");
    if (start == std::string::npos) return std::nullopt;
    // The search starts one past the newline that was matched, or it would find that one again.
    const std::size_t end = contents.find('\n', start + 1);
    // The matched text is 6 characters long. In "X\nExec=/a\n" start is 1 and end is 9, so 2
    // characters from position 7 give "/a". Without a closing newline end is npos, and substr
    // stops at the end of the text.
    return contents.substr(start + 6, end - start - 6);
}

// The iterator lists dot files too, so a hidden temporary file would show up. Its order is
// unspecified, which does not matter while one name at most is expected. A missing folder throws.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Gives each test its own configuration folder. The order of the members matters: config is built
// from home, and on destruction the variable is restored before the folder object goes.
class XdgAutostartLoginItemTest : public ::testing::Test {
protected:
    support::testing::TemporaryFolder home;
    ScopedVariable config{"XDG_CONFIG_HOME", home / "config"};

    std::string autostart() const { return home / "config/autostart"; }
    std::string entry() const { return home / "config/autostart/vaderuzuze.desktop"; }

    // Replaces any earlier entry whole. The temporary stream closes at the end of its statement,
    // so the contents are on disk before a status is read.
    void writeEntry(const std::string& contents) {
        std::filesystem::create_directories(autostart());
        std::ofstream(entry()) << contents;
    }

    std::shared_ptr<XdgAutostartLoginItem> item(const std::string& executable = kAwkwardExecutable) {
        return std::make_shared<XdgAutostartLoginItem>(autostart(), executable);
    }
};

TEST_F(XdgAutostartLoginItemTest, TheEntryLivesInTheConfigurationFolderOfTheEnvironmentAndStartsThisProgram) {
    const XdgAutostartLoginItem ofThisProcess = XdgAutostartLoginItem::forThisProcess();
    EXPECT_EQ(ofThisProcess.entryPath(), entry());
    // The link leads to the running test binary, so the expected path holds wherever the tests are
    // built.
    EXPECT_EQ(ofThisProcess.executable(), std::filesystem::canonical("/proc/self/exe").string());

    // Unset or relative, the setting gives way to ~/.config.
    ScopedVariable homeVariable("HOME", home / "home");
    // Unset and empty are treated alike. HOME points to a separate folder inside the temporary
    // one, so the fallback path cannot be confused with the configured path.
    for (const std::optional<std::string>& setting : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedVariable unset("XDG_CONFIG_HOME", setting);
        EXPECT_EQ(XdgAutostartLoginItem::forThisProcess().entryPath(), home / "home/.config/autostart/vaderuzuze.desktop");
    }
    ScopedVariable relative("XDG_CONFIG_HOME", std::string("config"));
    EXPECT_EQ(XdgAutostartLoginItem::forThisProcess().entryPath(), home / "home/.config/autostart/vaderuzuze.desktop");
}

// Runs the whole cycle through the manager on a real folder: absent, written, checked, removed,
// and removed again.
TEST_F(XdgAutostartLoginItemTest, SwitchingOnWritesAValidEntryThatRunsExactlyThePathAndSwitchingOffRemovesIt) {
    auto service = item();
    LaunchAtLoginManager manager(service);
    // Neither the config folder nor autostart exists yet. That must read as disabled, and
    // registering has to create both.
    ASSERT_EQ(manager.currentState(), LaunchAtLoginState::disabled);

    EXPECT_EQ(manager.update(true), LaunchAtLoginState::enabled);
    EXPECT_EQ(manager.currentState(), LaunchAtLoginState::enabled);
    EXPECT_EQ(validatorComplaints(entry()), "");
    const std::string contents = fileContents(entry());
    const std::optional<std::string> exec = execLine(contents);
    ASSERT_TRUE(exec) << contents;
    // Comparing the decoded arguments, not the raw text, shows that the blanks, quotes and signs
    // in the path neither split it nor add anything to it.
    EXPECT_EQ(desktopEntryExecArguments(*exec), std::vector<std::string>{kAwkwardExecutable}) << *exec;
    EXPECT_NE(contents.find("\nType=Application\n"), std::string::npos) << contents;
    // The folders it made are the user's alone, and no temporary file is left.
    for (const std::string& folder : {home / "config", autostart()}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        // The mask drops the file type bits, leaving the permissions to compare.
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_EQ(entriesOf(autostart()), std::vector<std::string>{"vaderuzuze.desktop"});

    EXPECT_EQ(manager.update(false), LaunchAtLoginState::disabled);
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_EQ(manager.currentState(), LaunchAtLoginState::disabled);
    // Removing what is not there is no failure, with or without the folder.
    EXPECT_NO_THROW(service->unregisterItem());
    // This call removes a folder only when it is empty and throws otherwise, so it also confirms
    // that nothing was left behind.
    std::filesystem::remove(autostart());
    EXPECT_NO_THROW(service->unregisterItem());
}

// Status 1 requires all conditions at once: the Desktop Entry group, Type=Application, not hidden,
// and an Exec that decodes to this path alone.
TEST_F(XdgAutostartLoginItemTest, OnlyAnUnhiddenApplicationEntryStartingThisProgramReadsAsOn) {
    const std::string ours = "Exec=" + *desktopEntryExec(kAwkwardExecutable) + "\n";
    struct Case {
        const char* what;
        std::string contents;
        int status;
    };
    // An added " --x" decodes to a second argument and " %U" is a field code, so neither is this
    // program alone. The unquoted path breaks at its blank. An Exec below [Desktop Action x]
    // belongs to that group and leaves the main one without a command.
    const Case cases[] = {
        {"our own entry", "[Desktop Entry]\nType=Application\nName=V\n" + ours, 1},
        {"ours, not hidden", "[Desktop Entry]\nType=Application\nName=V\nHidden=false\n" + ours, 1},
        {"ours with blanks around the keys", "[Desktop Entry]\nType = Application\nExec = " +
                                                 *desktopEntryExec(kAwkwardExecutable) + "\n", 1},
        {"hidden", "[Desktop Entry]\nType=Application\nName=V\nHidden=true\n" + ours, 0},
        {"another program", "[Desktop Entry]\nType=Application\nName=V\nExec=/usr/bin/other\n", 0},
        {"our program with an argument",
         "[Desktop Entry]\nType=Application\nName=V\nExec=" + *desktopEntryExec(kAwkwardExecutable) + " --x\n", 0},
        {"our program with a field code",
         "[Desktop Entry]\nType=Application\nName=V\nExec=" + *desktopEntryExec(kAwkwardExecutable) + " %U\n", 0},
        {"the path unquoted", "[Desktop Entry]\nType=Application\nName=V\nExec=" + kAwkwardExecutable + "\n", 0},
        {"a link, not an application", "[Desktop Entry]\nType=Link\nName=V\nURL=file:///\n" + ours, 0},
        {"no type", "[Desktop Entry]\nName=V\n" + ours, 0},
        {"Exec in another group", "[Desktop Entry]\nType=Application\nName=V\n[Desktop Action x]\n" + ours, 0},
        {"empty", "", 0},
    };
    // One item serves all rows, so status has to read the file afresh on each call.
    auto service = item();
    EXPECT_EQ(service->status(), 0) << "no entry";
    for (const Case& c : cases) {
        writeEntry(c.contents);
        EXPECT_EQ(service->status(), c.status) << c.what;
    }
    std::filesystem::remove(entry());
    // The path exists but is no file, and this must read as off without throwing.
    std::filesystem::create_directory(entry());
    EXPECT_EQ(service->status(), 0) << "a folder in the entry's place";
    std::filesystem::remove(entry());

    // A plain path needs no quotes, and an entry written that way is ours too.
    writeEntry("[Desktop Entry]\nType=Application\nName=V\nExec=/usr/bin/vaderuzuze\n");
    // A second item with the plain path looks at the same entry file, since the shared one stands
    // for the awkward path.
    EXPECT_EQ(item("/usr/bin/vaderuzuze")->status(), 1);
    // Switching on over a hidden entry makes it ours and visible.
    writeEntry("[Desktop Entry]\nType=Application\nName=V\nHidden=true\n" + ours);
    LaunchAtLoginManager manager(service);
    // The hidden entry reads as disabled, so the manager registers and the file is replaced. The
    // line Hidden=true must go with it, or the entry would still read as off.
    EXPECT_EQ(manager.update(true), LaunchAtLoginState::enabled);
    EXPECT_EQ(fileContents(entry()).find("Hidden"), std::string::npos);
}

// Tries each change with the folder closed to writing, then checks that the disk and the reported
// state are as before.
TEST_F(XdgAutostartLoginItemTest, AReadOnlyAutostartFolderRefusesBothChangesWithTheEnglishReasonAndKeepsEverything) {
    auto service = item();
    LaunchAtLoginManager manager(service);
    std::filesystem::create_directories(autostart());
    // Mode 0500 still allows listing and entering the folder but not adding or removing names.
    // Deleting a file depends on this folder permission, not on the file's own mode.
    ASSERT_EQ(::chmod(autostart().c_str(), 0500), 0);
    {
        // Mode bits do not hold back root, so the attempt runs under this guard. It ends with the
        // block, before the checks that follow.
        testing::FilePermissionsAsUser asUser;
        try {
            manager.update(true);
            ADD_FAILURE() << "registered into a read-only folder";
        } catch (const LaunchAtLoginManagerError& error) {
            EXPECT_EQ(error.description(), "Could not register run-at-login: " + support::posixError(EACCES).description());
        }
    }
    // A refused registration must not leave a half-written or temporary file either.
    EXPECT_TRUE(entriesOf(autostart()).empty());
    EXPECT_EQ(manager.currentState(), LaunchAtLoginState::disabled);

    // Opened again so that a real entry exists for the refused removal below.
    ASSERT_EQ(::chmod(autostart().c_str(), 0700), 0);
    ASSERT_EQ(manager.update(true), LaunchAtLoginState::enabled);
    // Kept to show afterwards that the failed removal did not rewrite the entry.
    const std::string written = fileContents(entry());
    ASSERT_EQ(::chmod(autostart().c_str(), 0500), 0);
    {
        testing::FilePermissionsAsUser asUser;
        try {
            manager.update(false);
            ADD_FAILURE() << "unregistered from a read-only folder";
        } catch (const LaunchAtLoginManagerError& error) {
            EXPECT_EQ(error.description(), "Could not unregister run-at-login: " + support::posixError(EACCES).description());
        }
    }
    ::chmod(autostart().c_str(), 0700);
    EXPECT_EQ(fileContents(entry()), written);
    EXPECT_EQ(manager.currentState(), LaunchAtLoginState::enabled);
}

// A line break would end the Exec line early, the byte FF never occurs in UTF-8, and an empty path
// names no program. Each must be refused with EINVAL before an entry appears.
TEST_F(XdgAutostartLoginItemTest, APathNoEntryCanHoldIsRefusedInsteadOfWrittenWrong) {
    for (const std::string& executable : {std::string("/opt/a\nb"), std::string("/opt/\xFF"), std::string()}) {
        LaunchAtLoginManager manager(item(executable));
        try {
            manager.update(true);
            ADD_FAILURE() << "registered " << executable;
        } catch (const LaunchAtLoginManagerError& error) {
            EXPECT_EQ(error.description(), "Could not register run-at-login: " + support::posixError(EINVAL).description());
        }
        EXPECT_FALSE(std::filesystem::exists(entry()));
    }
}

// Checks both directions against the same table: encoding the path gives the value, and decoding
// the value gives back exactly one argument.
TEST(DesktopEntryExec, PathsAreQuotedAndEscapedAndReadBackAsTheOneArgument) {
    struct Case {
        std::string path;
        std::string value;
    };
    // Two layers of escaping add up. Inside the quotes a backslash becomes two, and the value's
    // own escaping doubles these to four. A quote, dollar or backtick gets one backslash, which is
    // then doubled to two. A percent sign is doubled instead, and the blank and other shell signs
    // need only the quotes.
    const Case cases[] = {
        {"/usr/bin/vaderuzuze", "\"/usr/bin/vaderuzuze\""},
        {"/opt/Mein Büro/v", "\"/opt/Mein Büro/v\""},
        {"/opt/100%/v", "\"/opt/100%%/v\""},
        {"/opt/\"x\"/v", "\"/opt/\\\\\"x\\\\\"/v\""},
        {"/opt/a\\b/v", "\"/opt/a\\\\\\\\b/v\""},
        {"/opt/$HOME/`id`/v", "\"/opt/\\\\$HOME/\\\\`id\\\\`/v\""},
        {"/opt/it's (1);&|<>~*?#/v", "\"/opt/it's (1);&|<>~*?#/v\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktopEntryExec(c.path), c.value) << c.path;
        EXPECT_EQ(desktopEntryExecArguments(c.value), std::vector<std::string>{c.path}) << c.value;
    }
    // A run of blanks separates like a single one, while a blank inside quotes stays in its
    // argument.
    EXPECT_EQ(desktopEntryExecArguments("/usr/bin/a  \"b c\" d"), (std::vector<std::string>{"/usr/bin/a", "b c", "d"}));
    // In order: an unclosed quote, a field code, a lone percent sign, a wrong escape inside
    // quotes, text directly after a closing quote, and a wrong escape outside quotes. Each gives
    // nullopt, not the arguments read so far.
    for (const char* broken : {"\"/usr/bin/a", "/usr/bin/a %f", "/usr/bin/a%", "\"/usr/bin/\\a\"", "\"/a\"b",
                               "/usr/bin/a\\q"})
        EXPECT_EQ(desktopEntryExecArguments(broken), std::nullopt) << broken;
}

}  // namespace
}  // namespace vaderuzuze
