// The program inside the tests' release tarballs: it records that it ran,
// from where, the relaunch variable it was given and whether the process it
// names had gone (waiting for that as the real program waits for the
// instance lock), then ends.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Gone: no such process, or only its exit status is left.
bool hasGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

int main(int, char** argv) {
    const char* log = std::getenv("VZ_UPDATE_STUB_LOG");
    if (!log) return 0;
    const char* after = std::getenv("VADERUZUZE_RELAUNCH_AFTER");
    std::string gone = "none";
    if (after) {
        pid_t pid = 0;
        const std::string_view text(after);
        std::from_chars(text.data(), text.data() + text.size(), pid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid > 0 && !hasGone(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gone = pid > 0 && hasGone(pid) ? "yes" : "no";
    }
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::ofstream out(log, std::ios::app);
    out << "ran " << (length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string(argv[0]))
        << " after=" << (after ? after : "none") << " gone=" << gone << "\n";
    return 0;
}
