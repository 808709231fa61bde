#pragma once
// The application's user defaults: one INI file under $XDG_CONFIG_HOME,
// shared by the coordinator and every screen under the same names.
#include <QSettings>

namespace vaderuzuze {

QSettings appSettings();

}  // namespace vaderuzuze
