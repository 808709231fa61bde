// The update framework on a core application, against a given install, for
// the tests that kill an update at each of its steps. Arguments are
// name=value pairs:
//   executable=R/bin/vaderuzuze  feed=URL  key=BASE64  build=N
//   authority=PEM  connect=HOST:PORT::PORT  resolve=HOST:PORT:ADDRESS  settings=FILE
//   kill=downloaded|verified|unpackingEntry|unpacked|exchanged|relaunching
//   killAfter=N (the Nth time that step is reached, from 1)
//   action=start|update
// It prints "started", then "cycle <error or ok>" when the cycle ends, and
// relaunches the install after its event loop ended when the update asked
// for a quit.
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "app_updater/app_updater.hpp"
#include "app_updater/relaunch.hpp"
#include "app_updater/self_updater.hpp"

namespace {

using namespace app_updater;

// Runs a single update in a process of its own, so that SIGKILL can end it at a chosen step
// without taking the test along. main turns the arguments into SelfUpdaterOptions and an
// InfoDictionary, then starts an AppUpdater over a SelfUpdateFramework whose driver agrees to each
// update it is shown. From there the mirrored can-check flag steers the run: its first true begins
// the check, a later true ends the event loop. This table maps the kill argument to a step; an
// absent or unknown name means no kill.
const std::map<std::string, UpdateStep> kSteps = {
    {"downloaded", UpdateStep::downloaded}, {"verified", UpdateStep::verified},
    {"unpackingEntry", UpdateStep::unpackingEntry}, {"unpacked", UpdateStep::unpacked},
    {"exchanged", UpdateStep::exchanged}, {"relaunching", UpdateStep::relaunching},
};

// Replies yes within the call and drops the cancel callbacks, so a cycle runs through with nobody
// present.
class InstallingDriver final : public SelfUpdateUserDriver {
public:
    void showUpdateFound(const FoundUpdate&, std::function<void(bool)> reply) override { reply(true); }
    void showDownloadProgress(const FoundUpdate&, std::function<void()>) override {}
    void setDownloadProgress(std::uint64_t, std::uint64_t) override {}
    void hideDownloadProgress() override {}
    void showUpToDate() override { std::printf("up to date\n"); }
    void showUpdateError(const std::string& message) override { std::printf("error %s\n", message.c_str()); }
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // Unbuffered, because SIGKILL discards whatever stdio still holds; lines printed before the
    // kill must reach the reader.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QCoreApplication application(argc, argv);
    std::map<std::string, std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Splits at the first equals sign only, so base64 padding survives: "key=AAA=" gives the
        // name "key" and the value "AAA=". An argument without the sign is skipped, and a repeated
        // name keeps its last value.
        const auto equals = argument.find('=');
        if (equals != std::string::npos) arguments[argument.substr(0, equals)] = argument.substr(equals + 1);
    }

    SelfUpdaterOptions options;
    options.executable = arguments["executable"];
    options.transport.certificateAuthorityFile = arguments["authority"];
    if (!arguments["connect"].empty()) options.transport.connectTo = {arguments["connect"]};
    if (!arguments["resolve"].empty()) options.transport.resolve = {arguments["resolve"]};
    options.settingsFile = QString::fromStdString(arguments["settings"]);
    const auto kill = kSteps.find(arguments["kill"]);
    const int killAfter = arguments["killAfter"].empty() ? 1 : std::stoi(arguments["killAfter"]);
    // Shared through a pointer because std::function copies its target: every copy of the options
    // must add to the same count.
    auto reached = std::make_shared<std::map<UpdateStep, int>>();
    if (kill != kSteps.end())
        options.onStep = [step = kill->second, killAfter, reached](UpdateStep point) {
            // The count rises only for the chosen step. With kill=unpackingEntry and killAfter=3,
            // the first two entries pass and the third raises the signal, after which no
            // destructor or cleanup runs.
            if (point == step && ++(*reached)[point] == killAfter) std::raise(SIGKILL);
        };
    options.requestQuit = [] {
        // Only asks the loop to end; exec() returns later, and the relaunch below then runs.
        QCoreApplication::exit(0);
        return true;
    };
    auto framework = std::make_shared<SelfUpdateFramework>(
        options, [] { return std::make_unique<InstallingDriver>(); });
    InfoDictionary info{{"CFBundleShortVersionString", std::string("1.0")},
                        {"CFBundleVersion", arguments["build"]},
                        {kFeedURLKey, arguments["feed"]},
                        {kPublicKeyKey, arguments["key"]}};
    AppUpdater updater(info, framework);
    updater.start();
    if (updater.configurationError()) {
        std::printf("start failed %s\n", updater.configurationError()->c_str());
        return 2;
    }
    std::printf("started\n");
    if (arguments["action"] != "update") return 0;
    QObject::connect(&updater, &AppUpdater::canCheckForUpdatesChanged, &updater, [&](bool can) {
        // The flag turns true once before the check and again when the cycle is over; this tells
        // the two apart.
        static bool asked = false;
        if (can && !asked) {
            asked = true;
            updater.checkForUpdates();
        } else if (can) {
            std::printf("cycle ended\n");
            QCoreApplication::exit(0);
        }
    });
    const int status = application.exec();
    relaunchIfArmed();
    std::printf("done\n");
    return status;
}
