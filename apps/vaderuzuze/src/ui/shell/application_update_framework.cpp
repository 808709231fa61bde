/*
 * Makes the update framework when the build's information holds a valid update configuration, and
 * null otherwise. It supplies the dialogs with the running version and, where the caller gave
 * none, a quit request that goes through the function stored by setUpdateQuit.
 */
#include "ui/shell/application_update_framework.hpp"

#include <QString>

#include <atomic>
#include <string>
#include <utility>

#include "app_updater/update_configuration.hpp"
#include "ui/shell/update_dialogs.hpp"

namespace vaderuzuze::ui {
namespace {

std::atomic<int> frameworksMade{0};

std::function<bool()>& updateQuit() {
    // Leaky: asked from the event loop until the process ends.
    static auto* quit = new std::function<bool()>;
    return *quit;
}

QString infoQText(const app_updater::InfoDictionary& info, const char* key) {
    const std::string* text = app_updater::infoText(info, key);
    return text ? QString::fromStdString(*text) : QString();
}

// "<version> (<build>)", as the found dialog names the running copy.
QString runningVersion(const app_updater::InfoDictionary& info) {
    const QString version = infoQText(info, "CFBundleShortVersionString");
    const QString build = infoQText(info, "CFBundleVersion");
    // Version 1.4 and build 27 give "1.4 (27)". Without a build the result is "1.4"; without a
    // version it is empty, even if a build is known.
    if (version.isEmpty() || build.isEmpty()) return version;
    return QStringLiteral("%1 (%2)").arg(version, build);
}

}  // namespace

std::shared_ptr<app_updater::UpdateFramework> makeApplicationUpdateFramework(
    const app_updater::InfoDictionary& info, app_updater::SelfUpdaterOptions options) {
    if (!app_updater::UpdateConfiguration::make(info)) return nullptr;
    ++frameworksMade;
    if (!options.requestQuit)
        options.requestQuit = [] {
            // Looked up when quitting is requested, so setUpdateQuit may also be called after the
            // framework is made. With no function set, the answer is false.
            const auto& quit = updateQuit();
            return quit && quit();
        };
    return std::make_shared<app_updater::SelfUpdateFramework>(
        std::move(options), [version = runningVersion(info)] { return std::make_unique<UpdateDialogs>(version); });
}

int applicationUpdateFrameworksMade() { return frameworksMade.load(); }

void setUpdateQuit(std::function<bool()> quit) { updateQuit() = std::move(quit); }

}  // namespace vaderuzuze::ui
