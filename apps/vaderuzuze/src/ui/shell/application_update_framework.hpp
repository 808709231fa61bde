#pragma once
// The update framework this build carries: the application's own updater
// with its dialogs. A build whose dictionary holds no usable feed and key
// gets none at all, so that it never touches the network.
#include <functional>
#include <memory>

#include "app_updater/info_dictionary.hpp"
#include "app_updater/self_updater.hpp"
#include "app_updater/update_framework.hpp"

namespace vaderuzuze::ui {

// None unless the dictionary's update configuration passes. The updater's
// quit for the relaunch goes through setUpdateQuit's function.
std::shared_ptr<app_updater::UpdateFramework> makeApplicationUpdateFramework(
    const app_updater::InfoDictionary& info, app_updater::SelfUpdaterOptions options = {});

// How many frameworks were made in this process.
int applicationUpdateFrameworksMade();

// The quit an installed update asks for before its relaunch: true when the
// application will quit. Set by the program once its delegate exists;
// without it nothing quits and nothing relaunches.
void setUpdateQuit(std::function<bool()> quit);

}  // namespace vaderuzuze::ui
