/*
 * Builds a new QSettings per call, directly in the caller, since the type cannot be copied.
 */
#include "coordinator/settings/app_settings.hpp"

namespace vaderuzuze {

QSettings appSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vaderuzuze"),
                     QStringLiteral("Vaderuzuze"));
}

}  // namespace vaderuzuze
