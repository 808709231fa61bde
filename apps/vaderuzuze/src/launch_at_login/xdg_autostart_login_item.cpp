/*
 * Represents the login item as a desktop entry file in the user's autostart folder. Registering
 * writes the file, unregistering removes it, and the status is worked out from the file's contents
 * on each call, so edits made by other programs count at once. An entry counts as registered when
 * its Exec line runs this executable without arguments; writing and reading that line both go
 * through the Exec functions, which have to agree.
 */
#include "launch_at_login/xdg_autostart_login_item.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "launch_at_login/desktop_entry_exec.hpp"
#include "launch_at_login/launch_at_login_state.hpp"
#include "support/error.hpp"
#include "support/file_manager.hpp"
#include "support/unique_fd.hpp"

namespace vaderuzuze {
namespace {

// An entry larger than this is none of ours.
constexpr std::size_t kMaximumEntryBytes = 64 * 1024;

// The message's prefix is English; the reason is the system's own
// description in the user's language, as every other system error here.
support::Error systemError(int errnoValue) { return support::posixError(errnoValue); }

// Looks at the error itself, then one level below it, for a system error number; EIO stands in
// when neither has one.
int errnoOf(const support::Error& error) {
    if (error.domain() == support::kPOSIXErrorDomain) return error.code();
    if (error.underlying() && error.underlying()->domain() == support::kPOSIXErrorDomain)
        return error.underlying()->code();
    return EIO;
}

std::string homeFolder() {
    // An empty HOME counts as unset, and the password database is asked instead.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The entry's strings lie in the buffer; the return copies them into a std::string before the
    // buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::string configFolder() {
    // A relative path is no valid setting and is ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return config;
    return homeFolder() + "/.config";
}

std::string runningExecutable() {
    std::vector<char> buffer(4096);
    while (true) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        // readlink cuts a long path without an error and adds no terminator. A result that fills
        // the buffer may therefore be cut: 4096 bytes in the first buffer lead to another try with
        // 8192.
        if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

// Every missing folder of the path, made private to the user; 0 or errno.
int makePrivateFolders(const std::string& path) {
    // The search starts at 1 to skip the leading slash: /home/u/.config gives /home, /home/u and
    // then, with no slash left, the whole path.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) break;
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so the last component is
    // checked to be a folder, links followed.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

std::optional<std::string> readEntry(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
    support::UniqueFd fd(support::openCloexec(path.c_str(), O_RDONLY | O_NONBLOCK));
    if (!fd) return std::nullopt;
    std::string contents;
    char buffer[8192];
    while (true) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (count == 0) return contents;
        contents.append(buffer, static_cast<std::size_t>(count));
        // Checked after each block, so memory use stays within the limit plus one buffer however
        // large the file is.
        if (contents.size() > kMaximumEntryBytes) return std::nullopt;
    }
}

// Gives a view into the caller's text, which must outlive it. A carriage return is dropped at the
// end, so lines ending in CR LF read like others.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A key that is absent stays none, which differs from one present with an empty value.
struct EntryKeys {
    std::optional<std::string> type;
    std::optional<std::string> exec;
    std::optional<std::string> hidden;
};

// The keys of the "Desktop Entry" group; other groups are not looked at.
EntryKeys mainGroupKeys(std::string_view contents) {
    EntryKeys keys;
    bool inMainGroup = false;
    while (!contents.empty()) {
        const std::size_t end = contents.find('\n');
        const std::string_view line = trimmed(contents.substr(0, end));
        // Without a final newline the last line takes all that is left, and the loop ends.
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header switches the reading off until the main one appears again.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string value(trimmed(line.substr(equals + 1)));
        // When a key is repeated, its last value counts.
        if (key == "Type") keys.type = value;
        else if (key == "Exec") keys.exec = value;
        else if (key == "Hidden") keys.hidden = value;
    }
    return keys;
}

}  // namespace

// entry_ is built from folder_, so folder_ must be declared before it in the class.
XdgAutostartLoginItem::XdgAutostartLoginItem(std::string autostart, std::string executable)
    : folder_(std::move(autostart)), entry_(folder_ + "/" + kEntryName), executable_(std::move(executable)) {}

XdgAutostartLoginItem XdgAutostartLoginItem::forThisProcess() {
    return XdgAutostartLoginItem(configFolder() + "/autostart", runningExecutable());
}

int XdgAutostartLoginItem::status() const {
    const std::optional<std::string> contents = readEntry(entry_);
    if (!contents) return kLoginItemNotRegistered;
    const EntryKeys keys = mainGroupKeys(*contents);
    // A missing Type compares unequal to the text and fails the test, while a missing Hidden
    // passes it.
    if (keys.type != "Application" || keys.hidden == "true" || !keys.exec) return kLoginItemNotRegistered;
    const auto arguments = desktopEntryExecArguments(*keys.exec);
    const bool ours = arguments && arguments->size() == 1 && arguments->front() == executable_;
    // An entry for another program, or for this one at a different path, reads as not registered;
    // a pending approval is not reported from here.
    return ours ? kLoginItemEnabled : kLoginItemNotRegistered;
}

void XdgAutostartLoginItem::registerItem() {
    // Checked before anything is created, so a path that cannot be written as an Exec value, an
    // empty one included, leaves no folders behind.
    const std::optional<std::string> exec = desktopEntryExec(executable_);
    if (!exec) throw systemError(EINVAL);
    if (const int error = makePrivateFolders(folder_)) throw systemError(error);
    const std::string contents = "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Vaderuzuze\n"
                                 "Exec=" + *exec + "\n"
                                 "Terminal=false\n";
    try {
        // Replaces an existing entry whole: a Hidden=true in the old one is gone, since the new
        // contents have no such key.
        support::writeFileAtomically(entry_, contents);
    } catch (const support::Error& error) {
        throw systemError(errnoOf(error));
    }
}

void XdgAutostartLoginItem::unregisterItem() {
    support::UniqueFd folder(support::openCloexec(folder_.c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder) {
        // Without the folder there is no entry either, so the wish is already met.
        if (errno == ENOENT) return;
        throw systemError(errno);
    }
    const int error = support::removeEntryDurably(folder.get(), kEntryName);
    // An entry that is already gone counts as success, so unregistering twice does not fail.
    if (error != 0 && error != ENOENT) throw systemError(error);
}

}  // namespace vaderuzuze
