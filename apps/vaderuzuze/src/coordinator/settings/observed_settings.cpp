/*
 * Each call opens its own QSettings, so no settings object is shared between threads; writes and
 * removals sync it and then pass through announce.
 */
#include "coordinator/settings/observed_settings.hpp"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>

#include "coordinator/settings/app_settings.hpp"

namespace vaderuzuze {

ObservedSettings::ObservedSettings() {
    // The first shared() call may come from a worker; without the move, queued announcements would
    // go to that thread.
    if (auto* application = QCoreApplication::instance()) moveToThread(application->thread());
}

ObservedSettings& ObservedSettings::shared() {
    static ObservedSettings* const instance = new ObservedSettings;
    return *instance;
}

QVariant ObservedSettings::value(const QString& key, const QVariant& fallback) const {
    return appSettings().value(key, fallback);
}

void ObservedSettings::setValue(const QString& key, const QVariant& value) {
    {
        // The block destroys this object before the announcement, so a slot that reads the key
        // finds the synced value.
        QSettings settings = appSettings();
        settings.setValue(key, value);
        settings.sync();
    }
    announce(key);
}

void ObservedSettings::remove(const QString& key) {
    {
        QSettings settings = appSettings();
        settings.remove(key);
        settings.sync();
    }
    announce(key);
}

void ObservedSettings::announce(const QString& key) {
    if (QThread::currentThread() == thread()) {
        emit changed(key);
    } else {
        QMetaObject::invokeMethod(this, [this, key] { emit changed(key); }, Qt::QueuedConnection);
    }
}

QStringList ObservedSettings::keys() const { return appSettings().allKeys(); }

}  // namespace vaderuzuze
