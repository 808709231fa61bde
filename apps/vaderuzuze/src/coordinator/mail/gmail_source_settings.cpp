/*
 * Keeps one activation date per client ID in the shared settings, written on first activation or
 * on reset.
 */
#include "coordinator/mail/gmail_source_settings.hpp"

#include <QDateTime>

#include "coordinator/settings/observed_settings.hpp"

namespace vaderuzuze {

QString GmailSourceSettings::activationKey(const QString& clientID) {
    return QStringLiteral("vaderuzuze.gmail.activation.") + clientID;
}

ActivationDate GmailSourceSettings::activate(const QString& clientID, bool reset) {
    auto& settings = ObservedSettings::shared();
    const QString key = activationKey(clientID);
    bool stored = false;
    // A missing or non-numeric value leaves `stored` false, so it is replaced even without reset.
    const double existing = settings.value(key).toDouble(&stored);
    if (stored && !reset) return {existing};
    // Milliseconds become fractional seconds: 1500 gives 1.5.
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    settings.setValue(key, now);
    return {now};
}

}  // namespace vaderuzuze
