/*
 * GenericDataLocation, unlike AppDataLocation, adds no organization or application name, so the
 * folder name is appended exactly once here.
 */
#include "coordinator/settings/app_data_folder.hpp"

#include <QStandardPaths>

namespace vaderuzuze {

support::FileURL applicationDataFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return support::FileURL::fromPath(data.toStdString(), true)
        .appendingPathComponent("Vaderuzuze", true)
        .standardized();
}

}  // namespace vaderuzuze
