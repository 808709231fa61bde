// The settings file as screens watch it: writes from any thread are
// announced on the main thread, and the Gmail activation date is kept once
// and counted from 1970.
#include <QDateTime>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/mail/gmail_source_settings.hpp"
#include "coordinator/settings/app_settings.hpp"
#include "coordinator/settings/observed_settings.hpp"
#include "event_loop.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;

// These tests write through the shared settings object and read the result back, either from it or
// from appSettings(). The first follows one write from a worker thread to its change signal, the
// others pin the key names and the stored activation date. The settings outlive each test, so a
// test removes the keys it wrote.
const QString kKey = QStringLiteral("vaderuzuze.test.observed");

TEST(ObservedSettings, AWriteFromAnotherThreadIsAnnouncedOnTheMainThreadAndReadByEveryone) {
    auto& settings = ObservedSettings::shared();
    std::vector<QThread*> announcedOn;
    // Connected without a receiver object, the lambda runs in whichever thread emits the signal,
    // so currentThread() records the announcing thread.
    const auto connection = QObject::connect(&settings, &ObservedSettings::changed, [&](const QString& key) {
        if (key == kKey) announcedOn.push_back(QThread::currentThread());
    });
    std::thread writer([&settings] { settings.setValue(kKey, 42); });
    writer.join();
    // Stored at once, in the one file the coordinator reads too.
    EXPECT_EQ(appSettings().value(kKey).toInt(), 42);
    // The announcement of the worker's write reaches the main thread through its event loop, so
    // events must run before it can be seen.
    ASSERT_TRUE(testing::runEventsUntil([&] { return !announcedOn.empty(); }, 5s));
    EXPECT_EQ(announcedOn, std::vector<QThread*>{QCoreApplication::instance()->thread()});

    settings.remove(kKey);
    // A change made on the main thread is announced before remove() returns; no events run in
    // between.
    EXPECT_EQ(announcedOn.size(), 2u);
    EXPECT_FALSE(appSettings().contains(kKey));
    // The lambda holds a reference to the local vector, which ends with this test while the
    // settings object lives on.
    QObject::disconnect(connection);
}

TEST(ObservedSettings, TheGmailKeysAreTheOnesTheWatchTimerReads) {
    EXPECT_EQ(gmail_keys::backgroundEnabled, QString::fromLatin1(InboxCoordinator::kBackgroundMailKey));
    // The client ID goes into the key unchanged, surrounding spaces included.
    EXPECT_EQ(GmailSourceSettings::activationKey(QStringLiteral(" a.b ")),
              QStringLiteral("vaderuzuze.gmail.activation. a.b "));
}

TEST(GmailSourceSettings, ActivationKeepsTheFirstDateUnlessReset) {
    const QString key = GmailSourceSettings::activationKey(QStringLiteral("id"));
    auto& settings = ObservedSettings::shared();
    settings.remove(key);
    const double before = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const ActivationDate first = GmailSourceSettings::activate(QStringLiteral("id"), false);
    EXPECT_GE(first.secondsSince1970, before - 1);
    EXPECT_LE(first.secondsSince1970, before + 60);
    EXPECT_EQ(settings.value(key).toDouble(), first.secondsSince1970);

    // 1000.5 lies minutes after the start of 1970, so a date wrongly renewed could not be mistaken
    // for it, and its half second must survive storage.
    settings.setValue(key, 1000.5);
    EXPECT_EQ(GmailSourceSettings::activate(QStringLiteral("id"), false).secondsSince1970, 1000.5);
    EXPECT_EQ(settings.value(key).toDouble(), 1000.5);
    const ActivationDate reset = GmailSourceSettings::activate(QStringLiteral("id"), true);
    EXPECT_GE(reset.secondsSince1970, before - 1);
    EXPECT_EQ(settings.value(key).toDouble(), reset.secondsSince1970);
    // Another client ID has a date of its own.
    EXPECT_FALSE(settings.value(GmailSourceSettings::activationKey(QStringLiteral("id2"))).isValid());
    settings.remove(key);
}

}  // namespace
}  // namespace vaderuzuze
