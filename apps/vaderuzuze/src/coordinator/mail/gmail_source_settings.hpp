#pragma once
// The Gmail settings the panel, the timer and the intake share, and the
// activation date of a client ID: mail older than it is never fetched.
#include <QString>

namespace vaderuzuze {

namespace gmail_keys {
inline const QString clientID = QStringLiteral("vaderuzuze.gmail.clientID");
inline const QString directory = QStringLiteral("vaderuzuze.gmail.directory");
inline const QString backgroundEnabled = QStringLiteral("vaderuzuze.gmail.backgroundEnabled");
// When the last pass began, in seconds since 1970; missing reads as 0.
inline const QString lastPoll = QStringLiteral("vaderuzuze.gmail.lastPoll");
}  // namespace gmail_keys

// What every answer of a mail fetch in the status line begins with: the
// panel shows such an answer even where it was given before it opened.
inline constexpr const char* kMailFetchStatusPrefix = "Gmail: ";

// Seconds since 1970, as the intake stores them; not the library's dates,
// which count from 2001.
struct ActivationDate {
    double secondsSince1970 = 0;
};

class GmailSourceSettings {
public:
    // The one key under which a client ID's activation date lies.
    static QString activationKey(const QString& clientID);
    // Stores now unless a date is stored already and reset is false;
    // returns what is stored afterwards.
    static ActivationDate activate(const QString& clientID, bool reset);
};

}  // namespace vaderuzuze
