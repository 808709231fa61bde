#pragma once
// The build's description of itself, compiled in: the version, the build
// number and, when the build was given them, the update feed and key.
#include "app_updater/info_dictionary.hpp"

namespace vaderuzuze::ui {

const app_updater::InfoDictionary& appInfo();

}  // namespace vaderuzuze::ui
