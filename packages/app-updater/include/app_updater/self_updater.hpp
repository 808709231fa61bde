#pragma once
// The application's own update framework: an updater that reads a signed
// JSON feed over HTTPS, downloads the chosen release beside the per-user
// install, unpacks and checks it there, exchanges it with the install in one
// step and relaunches. Its user driver (the dialogs) is the application's.
// Automatic checks are off until the user turns them on; then one runs at
// launch and one whenever a day has passed.
//
// Main thread only; the network and the unpacking run on a worker thread
// whose results come back through the event loop.
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app_updater/update_framework.hpp"
#include "app_updater/update_transport.hpp"

namespace app_updater {

inline constexpr const char* kAutomaticChecksKey = "vaderuzuze.updates.automaticChecks";
inline constexpr const char* kLastCheckKey = "vaderuzuze.updates.lastCheck";
inline constexpr std::int64_t kCheckIntervalSeconds = 24 * 60 * 60;

// The points of a cycle a test may watch, hold or die at.
enum class UpdateStep {
    downloaded,      // the package is on disk, not yet verified
    verified,        // its length and digest are the signed ones
    unpackingEntry,  // before each entry of the package is written
    unpacked,        // the new tree is complete and checked
    willExchange,    // will-install was sent; the exchange comes next
    exchanged,       // the install is the new tree
    relaunching,     // will-relaunch was sent; the quit comes next
};

struct FoundUpdate {
    std::string version;
    std::uint64_t build = 0;
    std::uint64_t length = 0;
    std::string notes;  // plain text
};

// The dialogs of the framework. Every call comes on the main thread.
class SelfUpdateUserDriver : public UpdateUserDriver {
public:
    // "Install and Relaunch" answers true, "Later" false; `reply` is called
    // once, on the main thread.
    virtual void showUpdateFound(const FoundUpdate& update, std::function<void(bool install)> reply) = 0;
    // The download's window; its Cancel calls `cancel`.
    virtual void showDownloadProgress(const FoundUpdate& update, std::function<void()> cancel) = 0;
    virtual void setDownloadProgress(std::uint64_t received, std::uint64_t total) = 0;
    virtual void hideDownloadProgress() = 0;
    // The outcomes of a check the user asked for.
    virtual void showUpToDate() = 0;
    virtual void showUpdateError(const std::string& message) = 0;
};

// Empty in the application; the seams of the tests.
struct SelfUpdaterOptions {
    UpdateTransportOptions transport;
    // The running program; resolved to find the install.
    std::string executable = "/proc/self/exe";
    // Empty: the machine's.
    std::string architecture;
    // Seconds since 1970; empty: the system clock.
    std::function<std::int64_t()> now;
    // How often the schedule looks whether a check is due.
    std::chrono::milliseconds scheduleInterval{std::chrono::hours(1)};
    // Called at each step of a cycle, on the thread that takes it.
    std::function<void(UpdateStep)> onStep;
    // Asks the application to quit for the relaunch; true when it will.
    // Empty: nothing quits and nothing relaunches.
    std::function<bool()> requestQuit;
    // The settings file; empty: the application's own QSettings.
    QString settingsFile;
};

class SelfUpdateFramework final : public UpdateFramework {
public:
    using DriverFactory = std::function<std::unique_ptr<SelfUpdateUserDriver>()>;
    SelfUpdateFramework(SelfUpdaterOptions options, DriverFactory drivers);

    std::unique_ptr<UpdateUserDriver> makeStandardUserDriver(const InfoDictionary& bundle) override;
    std::unique_ptr<Updater> makeUpdater(const InfoDictionary& bundle, std::unique_ptr<UpdateUserDriver> driver,
                                         UpdaterDelegate& delegate) override;

private:
    SelfUpdaterOptions options_;
    DriverFactory drivers_;
};

}  // namespace app_updater
