#pragma once
// The Gmail settings of a test start and end empty.
#include <QString>

#include "coordinator/settings/observed_settings.hpp"
#include "event_loop.hpp"

namespace vaderuzuze::testing {

inline void clearGmailSettings() {
    auto& settings = ObservedSettings::shared();
    for (const QString& key : settings.keys())
        if (key.startsWith(QStringLiteral("vaderuzuze.gmail."))) settings.remove(key);
    drainPostedEvents();
}

}  // namespace vaderuzuze::testing
