// Whole update cycles of the application's own framework against the local
// HTTPS server: a per-user install in a temporary home, releases signed by
// a key made for the test, and tarballs whose program records its runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app_updater/app_updater.hpp"
#include "app_updater/install_root.hpp"
#include "app_updater/relaunch.hpp"
#include "app_updater/update_error.hpp"
#include "update_scenario.hpp"

namespace app_updater {
namespace {

using namespace std::chrono_literals;
using support::testing::HttpsReply;
using testing::RecordingDelegate;
using testing::TarEntry;
using testing::UpdateScenario;

// Runs complete update cycles of the SelfUpdateFramework's updater over HTTPS against releases
// built and signed on the spot. An UpdateScenario holds the temporary install, the server, the
// clock and the scripted driver, while a RecordingDelegate notes callbacks and the cycle's error.
// A test arranges feed and package first, then makes the updater, calls start() and runs a cycle,
// and finally compares the folder tree, the staging folders, the server's hits and the recorded
// events. This helper matches domain and code, and is false when the cycle ended without an error.
bool failedWith(const RecordingDelegate& delegate, UpdateFailure failure) {
    return delegate.cycleError && delegate.cycleError->is(kUpdateErrorDomain, static_cast<int>(failure));
}

TEST(SelfUpdater, AGoodReleaseReplacesTheInstallWholeAndRelaunchesAfterTheQuit) {
    UpdateScenario scenario;
    const auto oldManifest = testing::manifest(scenario.root);
    const std::string package = scenario.release("2.0", 20);
    scenario.publish(package);
    // Lets the updater's request to quit succeed, which is the condition for the relaunch being
    // armed.
    scenario.quitGranted = true;
    RecordingDelegate delegate;
    auto updater = scenario.makeUpdater(scenario.options(), delegate);
    updater->start();
    ASSERT_TRUE(scenario.runCycle(*updater, delegate));

    // The streamed text is evaluated only when the expectation fails, so the empty optional is not
    // dereferenced on success.
    EXPECT_FALSE(delegate.cycleError) << delegate.cycleError->description();
    // The delegate is asked twice: once when the update is found, before any download, and again
    // before the installation, since the answer may have changed meanwhile.
    EXPECT_EQ(delegate.events,
              (std::vector<std::string>{"proceed", "proceed", "will-install", "will-relaunch", "cycle-end"}));
    // The install is the new tree, byte for byte; the old one waits in the
    // staging folder.
    const support::testing::TemporaryFolder unpacked;
    // The same package is unpacked by the system's tar, giving a reference tree that does not
    // depend on the updater's own unpacking.
    testing::writeFile(unpacked / "release.tar.gz", package);
    ASSERT_EQ(std::system(("tar xzf " + unpacked / "release.tar.gz" + " -C " + unpacked.path()).c_str()), 0);
    EXPECT_EQ(testing::manifest(scenario.root), testing::manifest(unpacked / "Vaderuzuze"));
    const auto staging = scenario.stagingFolders();
    ASSERT_EQ(staging.size(), 1u);
    // The old tree sits where the new one was unpacked: the two were exchanged, not deleted and
    // copied, so the previous install is still complete at this point.
    EXPECT_EQ(testing::manifest(staging.front() + "/tree/Vaderuzuze"), oldManifest);
    EXPECT_EQ(scenario.quitRequests, 1);
    EXPECT_EQ(scenario.server().hitCount(testing::kPackagePath), 1u);

    // The relaunch is armed for the install's own path, which never moved.
    disarmRelaunch();
    // The next start takes the old tree away.
    RecordingDelegate next;
    // Started as build 20, the way the new program would be; its start() is what clears the
    // staging folder.
    auto restarted = scenario.makeUpdater(scenario.options(), next, "20");
    restarted->start();
    EXPECT_TRUE(scenario.stagingFolders().empty());
}

TEST(SelfUpdater, ARefusedQuitRelaunchesNothing) {
    UpdateScenario scenario;
    scenario.publish(scenario.release());
    scenario.quitGranted = false;
    RecordingDelegate delegate;
    auto updater = scenario.makeUpdater(scenario.options(), delegate);
    updater->start();
    ASSERT_TRUE(scenario.runCycle(*updater, delegate));
    EXPECT_EQ(scenario.quitRequests, 1);
    // The quit was requested once but refused. Nothing may stay armed then, or the install would
    // be launched a second time whenever the running program ends later.
    EXPECT_FALSE(relaunchIfArmed());
}

TEST(SelfUpdater, AChangedPackageByteIsRefusedAfterTheDownloadAndNothingIsUnpacked) {
    UpdateScenario scenario;
    const auto before = testing::manifest(scenario.root);
    std::string package = scenario.release();
    // Published first, so that the signed statement covers the original bytes. The flipped bit
    // keeps the length the same, so only a check of the content can notice the change.
    scenario.publish(package);
    package[package.size() / 2] = static_cast<char>(package[package.size() / 2] ^ 0x01);
    scenario.serve(testing::kPackagePath, HttpsReply::text(200, package));
    RecordingDelegate delegate;
    auto updater = scenario.makeUpdater(scenario.options(), delegate);
    updater->start();
    ASSERT_TRUE(scenario.runCycle(*updater, delegate));
    EXPECT_TRUE(failedWith(delegate, UpdateFailure::packageMismatch));
    // The download completes, but neither verified nor unpackingEntry follows, so no byte of the
    // archive has been interpreted.
    EXPECT_EQ(scenario.steps, std::vector<UpdateStep>{UpdateStep::downloaded});
    EXPECT_EQ(testing::manifest(scenario.root), before);
    EXPECT_TRUE(scenario.stagingFolders().empty());
    EXPECT_EQ(scenario.driver->shown.back(),
              std::string("error ") + describe(UpdateFailure::packageMismatch));
}

TEST(SelfUpdater, AStatementSignedByAnotherKeyIsRefusedAtTheCheck) {
    UpdateScenario scenario;
    const testing::SigningKey other;
    const std::string package = scenario.release();
    // The item describes the package correctly and differs from a good one only in who signed it,
    // so the signature alone decides the outcome.
    scenario.serveFeed({testing::signedItem(other, package, "2.0", 20, testing::kPackageURL, "x86_64")});
    scenario.serve(testing::kPackagePath, HttpsReply::text(200, package));
    RecordingDelegate delegate;
    auto updater = scenario.makeUpdater(scenario.options(), delegate);
    updater->start();
    ASSERT_TRUE(scenario.runCycle(*updater, delegate));
    EXPECT_TRUE(failedWith(delegate, UpdateFailure::signatureInvalid));
    // The refusal comes from the feed alone: the package is not requested, and the delegate is not
    // even asked whether to proceed.
    EXPECT_EQ(scenario.server().hitCount(testing::kPackagePath), 0u);
    EXPECT_EQ(delegate.events, std::vector<std::string>{"cycle-end"});
}

TEST(SelfUpdater, NothingNewerIsUpToDateForAUserAndSilentInTheBackground) {
    UpdateScenario scenario;
    // The same build as the running install, so the feed is valid and holds nothing to offer.
    scenario.publish(scenario.release("1.0", 10), "1.0", 10);
    RecordingDelegate delegate;
    auto updater = scenario.makeUpdater(scenario.options(), delegate);
    updater->start();
    // The background cycle must come first: it expects an empty record, which the user's cycle
    // afterwards fills with "up to date".
    ASSERT_TRUE(scenario.runCycle(*updater, delegate, false));
    EXPECT_TRUE(scenario.driver->shown.empty());
    ASSERT_TRUE(scenario.runCycle(*updater, delegate, true));
    EXPECT_EQ(scenario.driver->shown, std::vector<std::string>{"up to date"});
    EXPECT_FALSE(delegate.cycleError);
}

TEST(SelfUpdater, LaterEndsTheCycleWithoutADownload) {
    UpdateScenario scenario;
    FeedItem item = scenario.publish(scenario.release());
    // The driver now answers the found update with no, which stands for choosing to install later.
    scenario.driver->install = false;
    RecordingDelegate delegate;
    auto updater = scenario.makeUpdater(scenario.options(), delegate);
    updater->start();
    ASSERT_TRUE(scenario.runCycle(*updater, delegate));
    EXPECT_EQ(scenario.server().hitCount(testing::kPackagePath), 0u);
    // A single proceed: the question before the installation is not reached when the user
    // declines.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"proceed", "cycle-end"}));
    ASSERT_TRUE(scenario.driver->found);
    EXPECT_EQ(scenario.driver->found->notes, item.notes);
}

// arrange prepares the server before the updater exists, and failure is the error the cycle must
// end with.
struct TransportCase {
    const char* name;
    std::function<void(UpdateScenario&)> arrange;
    UpdateFailure failure;
};

TEST(SelfUpdater, TransportFaultsFailTheCheckOrTheDownload) {
    const std::vector<TransportCase> cases = {
        {"a redirect to http",
         [](UpdateScenario& s) {
             s.serve(testing::kFeedPath, HttpsReply::redirect(302, "http://" + testing::kHost + "/plain.json"));
         },
         UpdateFailure::feedUnavailable},
        {"six redirects",
         [](UpdateScenario& s) {
             // The feed redirects to /r1, and /r1 to /r5 each redirect to the next, which makes 1
             // + 5 = 6 redirects. The last address serves a properly signed feed, so the length of
             // the chain is the only reason to fail.
             const std::string package = s.release();
             const FeedItem item = testing::signedItem(s.key, package, "2.0", 20, testing::kPackageURL, "x86_64");
             s.serve(testing::kFeedPath, HttpsReply::redirect(302, "https://" + testing::kHost + "/r1"));
             for (int i = 1; i <= 5; ++i)
                 s.serve("/r" + std::to_string(i),
                         HttpsReply::redirect(302, "https://" + testing::kHost + "/r" + std::to_string(i + 1)));
             s.serve("/r6", HttpsReply::text(200, testing::feedJSON({item})));
         },
         UpdateFailure::feedUnavailable},
        {"another announced length",
         [](UpdateScenario& s) {
             // The body is one byte longer than the signed package, and so is the length the
             // server announces for it.
             const std::string package = s.release();
             s.publish(package);
             HttpsReply reply = HttpsReply::text(200, package + "x");
             s.serve(testing::kPackagePath, reply);
         },
         UpdateFailure::packageMismatch},
        {"one byte more than signed, no length announced",
         [](UpdateScenario& s) {
             const std::string package = s.release();
             s.publish(package);
             HttpsReply reply = HttpsReply::text(200, package + "x");
             // Chunked framing carries no total length, so the excess can only be noticed while
             // the bytes arrive or once they are all there.
             reply.framing = HttpsReply::Framing::chunked;
             s.serve(testing::kPackagePath, reply);
         },
         UpdateFailure::packageMismatch},
        {"one byte less than signed, no length announced",
         [](UpdateScenario& s) {
             const std::string package = s.release();
             s.publish(package);
             HttpsReply reply = HttpsReply::text(200, package.substr(0, package.size() - 1));
             // Here the closing of the connection marks the end of the body, so a cut download
             // looks complete to HTTP. Only the comparison with the signed statement shows the
             // missing byte.
             reply.framing = HttpsReply::Framing::closeDelimited;
             s.serve(testing::kPackagePath, reply);
         },
         UpdateFailure::packageMismatch},
        {"a missing package",
         [](UpdateScenario& s) {
             // Feed and signature stay valid and only the package address is replaced, so the
             // failure belongs to the download and not to the check.
             s.publish(s.release());
             s.serve(testing::kPackagePath, HttpsReply::text(404, "gone"));
         },
         UpdateFailure::downloadFailed},
    };
    for (const TransportCase& test : cases) {
        UpdateScenario scenario;
        test.arrange(scenario);
        // Taken after arrange, so that the comparison covers just what the cycle did.
        const auto before = testing::manifest(scenario.root);
        RecordingDelegate delegate;
        auto updater = scenario.makeUpdater(scenario.options(), delegate);
        updater->start();
        ASSERT_TRUE(scenario.runCycle(*updater, delegate)) << test.name;
        EXPECT_TRUE(failedWith(delegate, test.failure))
            << test.name << ": " << (delegate.cycleError ? delegate.cycleError->description() : "no error");
        EXPECT_EQ(testing::manifest(scenario.root), before) << test.name;
        EXPECT_TRUE(scenario.stagingFolders().empty()) << test.name;
    }
}

TEST(SelfUpdater, AnUntrustedCertificateOrAClosedPortFailsTheCheck) {
    {
        UpdateScenario scenario;
        scenario.publish(scenario.release());
        // This server presents a certificate for the expected host name, but from an authority the
        // updater was not given.
        support::testing::HttpsFixture stranger({testing::kHost},
                                               support::testing::HttpsFixture::Issuer::otherAuthority);
        SelfUpdaterOptions options = scenario.options();
        options.transport.connectTo = stranger.connectTo({testing::kHost});
        options.transport.resolve = stranger.resolve({testing::kHost});
        RecordingDelegate delegate;
        auto updater = scenario.makeUpdater(options, delegate);
        updater->start();
        ASSERT_TRUE(scenario.runCycle(*updater, delegate));
        EXPECT_TRUE(failedWith(delegate, UpdateFailure::feedUnavailable));
        // No request was seen at all: the connection is given up during the TLS handshake, before
        // any HTTP is sent.
        EXPECT_EQ(stranger.requests().size(), 0u);
    }
    {
        UpdateScenario scenario;
        SelfUpdaterOptions options = scenario.options();
        // A port nobody listens on: bound, then closed.
        int closedPort = 0;
        {
            support::testing::HttpsFixture gone({testing::kHost});
            closedPort = gone.port();
        }
        // The form is host:port:target-host:target-port, so a connection meant for port 443 of the
        // test host goes to the closed local port.
        options.transport.connectTo = {testing::kHost + ":443:127.0.0.1:" + std::to_string(closedPort)};
        RecordingDelegate delegate;
        auto updater = scenario.makeUpdater(options, delegate);
        updater->start();
        ASSERT_TRUE(scenario.runCycle(*updater, delegate));
        EXPECT_TRUE(failedWith(delegate, UpdateFailure::feedUnavailable));
        EXPECT_EQ(scenario.driver->shown.back(), std::string("error ") + describe(UpdateFailure::feedUnavailable));
    }
}

TEST(SelfUpdater, CancelDuringASlowDownloadEndsTheCycleQuicklyAndRemovesTheStagingFolder) {
    UpdateScenario scenario;
    const std::string package = scenario.release();
    scenario.publish(package);
    HttpsReply slow = HttpsReply::text(200, package);
    // The server sends 100 bytes and then holds the rest back for 20 seconds, which leaves a wide
    // window for cancelling in mid-transfer.
    slow.pauseAfter = 100;
    slow.pause = 20s;
    scenario.serve(testing::kPackagePath, slow);
    const auto before = testing::manifest(scenario.root);
    RecordingDelegate delegate;
    auto updater = scenario.makeUpdater(scenario.options(), delegate);
    updater->start();
    updater->checkForUpdates();
    ASSERT_TRUE(testing::processEventsUntil([&] {
        // The order of the conditions matters: front() needs a staging folder to exist, and
        // file_size throws for a missing file. Waiting for 100 bytes ensures that the cancel meets
        // a transfer already under way.
        return scenario.driver->cancel && !scenario.stagingFolders().empty() &&
               std::filesystem::exists(scenario.stagingFolders().front() + "/archive") &&
               std::filesystem::file_size(scenario.stagingFolders().front() + "/archive") >= 100;
    }));
    const auto cancelled = std::chrono::steady_clock::now();
    // The callback is moved out of the driver before it is called, so it is used once and a change
    // to the slot during the call does no harm.
    std::exchange(scenario.driver->cancel, {})();
    ASSERT_TRUE(testing::processEventsUntil([&] { return delegate.cycleEnded; }));
    // Far below the 20-second pause, so the cancel must interrupt a waiting transfer and cannot
    // just take effect when the next bytes arrive.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1500ms);
    EXPECT_TRUE(failedWith(delegate, UpdateFailure::cancelled));
    EXPECT_TRUE(scenario.stagingFolders().empty());
    EXPECT_EQ(testing::manifest(scenario.root), before);
    // A cancelled download is no error to show.
    EXPECT_EQ(scenario.driver->shown, (std::vector<std::string>{"found 2.0", "progress", "progress closed"}));
}

TEST(SelfUpdater, AGateReasonAtTheSecondProceedRemovesTheStagingFolder) {
    UpdateScenario scenario;
    scenario.publish(scenario.release());
    const auto before = testing::manifest(scenario.root);
    RecordingDelegate delegate;
    int asked = 0;
    // Agrees at the find and refuses from the second question on, by which time the package has
    // been downloaded and a staging folder exists.
    delegate.refusalNow = [&]() -> std::optional<std::string> {
        if (++asked == 1) return std::nullopt;
        return std::string("Bitte speichere dein Ablageprofil und verlasse die Profilbearbeitung.");
    };
    auto updater = scenario.makeUpdater(scenario.options(), delegate);
    updater->start();
    ASSERT_TRUE(scenario.runCycle(*updater, delegate, false));
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"proceed", "proceed", "cycle-end"}));
    ASSERT_TRUE(delegate.cycleError);
    EXPECT_TRUE(delegate.cycleError->is("AppUpdater.Installation", 1));
    EXPECT_EQ(testing::manifest(scenario.root), before);
    EXPECT_TRUE(scenario.stagingFolders().empty());
    // The reason is shown although this was a background check. A refusal at the find, as in the
    // next test, stays silent there.
    EXPECT_EQ(scenario.driver->shown.back(),
              "error Bitte speichere dein Ablageprofil und verlasse die Profilbearbeitung.");
}

TEST(SelfUpdater, AGateReasonAtTheFindShowsOnlyToAUserAndDownloadsNothing) {
    UpdateScenario scenario;
    scenario.publish(scenario.release());
    RecordingDelegate delegate;
    // A fixed refusal answers each question the same way, so both cycles stop at the find.
    delegate.refusal = "Bitte speichere dein Ablageprofil und verlasse die Profilbearbeitung.";
    auto updater = scenario.makeUpdater(scenario.options(), delegate);
    updater->start();
    ASSERT_TRUE(scenario.runCycle(*updater, delegate, false));
    EXPECT_TRUE(scenario.driver->shown.empty());
    ASSERT_TRUE(scenario.runCycle(*updater, delegate, true));
    EXPECT_EQ(scenario.driver->shown,
              std::vector<std::string>{"error Bitte speichere dein Ablageprofil und verlasse die Profilbearbeitung."});
    EXPECT_EQ(scenario.server().hitCount(testing::kPackagePath), 0u);
}

// Releases signed by the test key that break the rules of a release (a
// leaked key, a build mistake): each is refused before the install changes.
TEST(SelfUpdater, HostilePackagesAreRefusedAndTouchNothingOutsideTheStagingFolder) {
    using Kind = TarEntry::Kind;
    // A real program is used, so that each case fails for its own defect and not for an unusable
    // binary.
    const std::string program = testing::stubProgram();
    auto good = [&] { return testing::releaseEntries(program, "2.0", 20); };
    // Appends to a complete good release: the extra entry is the only thing wrong, and it comes
    // after valid entries have been read.
    auto with = [&](std::vector<TarEntry> extra) {
        std::vector<TarEntry> entries = good();
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
    };
    // Link targets count from the link's own folder. From Vaderuzuze/lib, ".." is the release,
    // "../.." the folder that holds it and "../../.." lies above that, so both links leave the
    // release. The marker case is a consistent release of build 21, published under the default
    // statement for build 20.
    std::vector<Case> cases = {
        {"../x", with({{Kind::file, "Vaderuzuze/../x", "escaped", 0644}})},
        {"/tmp/x", with({{Kind::file, "/tmp/vaderuzuze-update-escape", "escaped", 0644}})},
        {"lib -> /etc, then lib/passwd",
         [&] {
             std::vector<TarEntry> entries = good();
             // Placed right after the first entry, so the link comes well before the file whose
             // path leads through it. An unpacker that followed it would write into /etc.
             entries.insert(entries.begin() + 1, {Kind::symbolicLink, "Vaderuzuze/etc", "/etc", 0777});
             entries.push_back({Kind::file, "Vaderuzuze/etc/passwd", "root::0:0::/:/bin/sh\n", 0644});
             return entries;
         }()},
        {"a link leaving the release", with({{Kind::symbolicLink, "Vaderuzuze/lib/up", "../../..", 0777}})},
        {"a link to the folder that holds the release",
         with({{Kind::symbolicLink, "Vaderuzuze/lib/up", "../..", 0777}})},
        {"a hard link", with({{Kind::hardLink, "Vaderuzuze/lib/again", "Vaderuzuze/lib/libextra.txt", 0644}})},
        {"a device", with({{Kind::characterDevice, "Vaderuzuze/lib/null", "", 0666}})},
        {"a FIFO", with({{Kind::fifo, "Vaderuzuze/lib/pipe", "", 0644}})},
        {"an entry outside Vaderuzuze/", with({{Kind::file, "Other/file", "x", 0644}})},
        {"no bin/vaderuzuze",
         [&] {
             std::vector<TarEntry> entries = good();
             std::erase_if(entries, [](const TarEntry& e) { return e.name == "Vaderuzuze/bin/vaderuzuze"; });
             return entries;
         }()},
        {"a program that is no ELF file",
         [&] {
             std::vector<TarEntry> entries = good();
             for (TarEntry& e : entries)
                 if (e.name == "Vaderuzuze/bin/vaderuzuze") e.content = "#!/bin/sh\necho hi\n";
             return entries;
         }()},
        {"a marker with another build", testing::releaseEntries(program, "2.0", 21)},
        {"100,001 entries",
         [&] {
             std::vector<TarEntry> entries = good();
             entries.push_back({Kind::folder, "Vaderuzuze/many/", "", 0755});
             // The total steers the loop, not i, so it ends at exactly 100,001 entries however
             // many the good release and the added folder contribute.
             for (int i = 0; entries.size() < 100'001; ++i)
                 entries.push_back({Kind::file, "Vaderuzuze/many/" + std::to_string(i), "", 0644});
             return entries;
         }()},
    };
    for (const Case& test : cases) {
        UpdateScenario scenario;
        const auto before = testing::manifest(scenario.root);
        // The whole temporary home is compared as well as the install, to catch a file that lands
        // beside it.
        const auto homeBefore = testing::manifest(scenario.home.path());
        scenario.publish(testing::makeTarball(test.entries));
        RecordingDelegate delegate;
        auto updater = scenario.makeUpdater(scenario.options(), delegate);
        updater->start();
        ASSERT_TRUE(scenario.runCycle(*updater, delegate)) << test.name;
        EXPECT_TRUE(failedWith(delegate, UpdateFailure::packageInvalid))
            << test.name << ": " << (delegate.cycleError ? delegate.cycleError->description() : "no error");
        EXPECT_EQ(testing::manifest(scenario.root), before) << test.name;
        EXPECT_TRUE(scenario.stagingFolders().empty()) << test.name;
        auto homeAfter = testing::manifest(scenario.home.path());
        // A check may write to the settings, so this file is left out on both sides of the
        // comparison.
        homeAfter.erase("settings.ini");
        auto homeExpected = homeBefore;
        homeExpected.erase("settings.ini");
        EXPECT_EQ(homeAfter, homeExpected) << test.name;
        EXPECT_FALSE(std::filesystem::exists("/tmp/vaderuzuze-update-escape")) << test.name;
        // The refusal must come before the installation is announced, or the wrapper would report
        // an update in progress.
        EXPECT_EQ(std::find(delegate.events.begin(), delegate.events.end(), "will-install"), delegate.events.end())
            << test.name;
    }
}

TEST(SelfUpdater, ModesAreCutToOrdinaryOnesAndSetuidIsDropped) {
    UpdateScenario scenario;
    std::vector<TarEntry> entries = testing::releaseEntries(testing::stubProgram(), "2.0", 20);
    // The expected results equal the archive's mode masked with 0755: 04777 becomes 0755, 0666
    // becomes 0644 and 01777 becomes 0755. Setuid, the sticky bit and write access for group and
    // others all go.
    entries.push_back({TarEntry::Kind::file, "Vaderuzuze/bin/helper", "x", 04777});
    entries.push_back({TarEntry::Kind::file, "Vaderuzuze/lib/shared.txt", "x", 0666});
    entries.push_back({TarEntry::Kind::folder, "Vaderuzuze/open/", "", 01777});
    scenario.publish(testing::makeTarball(entries));
    RecordingDelegate delegate;
    auto updater = scenario.makeUpdater(scenario.options(), delegate);
    updater->start();
    ASSERT_TRUE(scenario.runCycle(*updater, delegate));
    ASSERT_FALSE(delegate.cycleError) << delegate.cycleError->description();
    auto modeOf = [&](const std::string& name) {
        struct stat status {};
        ::lstat((scenario.root + "/" + name).c_str(), &status);
        // The mask 07777 keeps the setuid, setgid and sticky bits in view. If lstat fails, the
        // zeroed structure gives 0, which matches none of the expected modes.
        return status.st_mode & 07777;
    };
    EXPECT_EQ(modeOf("bin/helper"), 0755u);
    EXPECT_EQ(modeOf("lib/shared.txt"), 0644u);
    EXPECT_EQ(modeOf("open"), 0755u);
    EXPECT_EQ(modeOf("bin/vaderuzuze"), 0755u);
}

// Copies that are no per-user install refuse to start, with the reason,
// and make no network contact.
TEST(SelfUpdater, ACopyThatIsNoUserInstallCannotUpdateItself) {
    // arrange damages the install in one respect and returns the path to start from; reason is the
    // text that start() must then report.
    struct Case {
        const char* name;
        std::function<std::string(UpdateScenario&)> arrange;  // gives the executable
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"the build tree", [](UpdateScenario&) { return std::string(UPDATE_STUB); },
         describe(InstallRefusal::notAUserInstall)},
        {"no marker",
         [](UpdateScenario& s) {
             std::filesystem::remove(s.root + "/share/vaderuzuze/user-install");
             return s.root + "/bin/vaderuzuze";
         },
         describe(InstallRefusal::noMarker)},
        {"R writable by the group",
         [](UpdateScenario& s) {
             ::chmod(s.root.c_str(), 0775);
             return s.root + "/bin/vaderuzuze";
         },
         describe(InstallRefusal::writableByOthers)},
        {"P not writable",
         [](UpdateScenario& s) {
             ::chmod(s.parent().c_str(), 0555);
             return s.root + "/bin/vaderuzuze";
         },
         describe(InstallRefusal::parentNotWritable)},
        {"a build number that is no whole number",
         [](UpdateScenario& s) { return s.root + "/bin/vaderuzuze"; },
         describe(InstallRefusal::buildNumberInvalid)},
    };
    // The mode of the parent folder is put back at the end of each round, because a folder without
    // write permission would keep its contents from being removed with the scenario.
    for (const Case& test : cases) {
        UpdateScenario scenario;
        scenario.publish(scenario.release());
        SelfUpdaterOptions options = scenario.options();
        options.executable = test.arrange(scenario);
        RecordingDelegate delegate;
        // The last case leaves the install intact and differs only in the build number handed to
        // the updater, so it is recognised by its reason.
        const std::string build = test.reason == describe(InstallRefusal::buildNumberInvalid) ? "10a" : "10";
        auto updater = scenario.makeUpdater(options, delegate, build);
        // start() on the framework's own updater throws on refusal, so reaching the line after it
        // is the failure.
        try {
            updater->start();
            ADD_FAILURE() << test.name << ": started";
        } catch (const support::Error& error) {
            EXPECT_EQ(error.description(), "This copy of Vaderuzuze cannot update itself: " + test.reason)
                << test.name;
        }
        // A check asked for after a failed start must do nothing. The server counts accepted
        // connections, so even a contact without a request would show.
        updater->checkForUpdates();
        QCoreApplication::processEvents();
        EXPECT_EQ(scenario.server().acceptCount(), 0u) << test.name;
        ::chmod(scenario.parent().c_str(), 0755);
    }
}

TEST(SelfUpdater, AFileOwnedByAnotherUserMakesTheInstallForeign) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    UpdateScenario scenario;
    // One foreign file inside the tree is enough to refuse, while the install's folder itself
    // still belongs to the user. lchown changes the entry itself and would not follow a link.
    ASSERT_EQ(::lchown((scenario.root + "/lib/libextra.txt").c_str(), 65534, 65534), 0);
    RecordingDelegate delegate;
    auto updater = scenario.makeUpdater(scenario.options(), delegate);
    try {
        updater->start();
        ADD_FAILURE() << "started";
    } catch (const support::Error& error) {
        EXPECT_EQ(error.description(), std::string("This copy of Vaderuzuze cannot update itself: ") +
                                           describe(InstallRefusal::notOwnedByUser));
    }
    EXPECT_EQ(scenario.server().acceptCount(), 0u);
}

TEST(SelfUpdater, StartRemovesLeftoversWithoutFollowingLinks) {
    UpdateScenario scenario;
    const support::testing::TemporaryFolder outside;
    testing::writeFile(outside / "keep", "keep");
    const std::string leftover = scenario.parent() + "/.Vaderuzuze.update-OLD";
    std::filesystem::create_directories(leftover + "/tree/Vaderuzuze/bin");
    testing::writeFile(leftover + "/archive", "partial");
    ::chmod((leftover + "/tree/Vaderuzuze/bin").c_str(), 0500);
    // Removal must delete this link itself. Descending through it would delete the file "keep" in
    // the outside folder, which is read back below.
    std::filesystem::create_symlink(outside.path(), leftover + "/tree/outside");
    // This one carries the staging prefix itself, so a cleanup that matched by name alone would
    // take it for a leftover.
    std::filesystem::create_symlink(outside.path(), scenario.parent() + "/.Vaderuzuze.update-link");
    RecordingDelegate delegate;
    auto updater = scenario.makeUpdater(scenario.options(), delegate);
    updater->start();
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(testing::readFile(outside / "keep"), "keep");
    // A link of that name is no staging folder: it stays, and so does what
    // it points at.
    EXPECT_TRUE(std::filesystem::is_symlink(scenario.parent() + "/.Vaderuzuze.update-link"));
}

TEST(SelfUpdater, TheScheduleChecksOnlyWithTheFlagOnAndOncePerDay) {
    UpdateScenario scenario;
    scenario.publish(scenario.release("1.0", 10), "1.0", 10);
    SelfUpdaterOptions options = scenario.options();
    // Only the timer is shortened. Whether a check is due depends on scenario.clock, which the
    // test moves by hand, so days pass without waiting.
    options.scheduleInterval = 20ms;
    // The framework is made directly because two wrappers in turn use it, as two launches of the
    // program would.
    auto framework = std::make_shared<SelfUpdateFramework>(
        options, [state = scenario.driver] { return std::make_unique<testing::ScriptedDriver>(state); });
    auto feedChecks = [&] { return scenario.server().hitCount(testing::kFeedPath); };
    // The condition is never true, so this runs the event loop for the full 200 ms. That leaves
    // room for about ten ticks of the 20 ms timer, enough for an unwanted check to appear.
    auto settle = [] { testing::processEventsUntil([] { return false; }, 200ms); };
    auto lastCheck = [&] {
        // Opens the file anew at each call and so reads what was stored, independently of the
        // updater's own state.
        return QSettings(options.settingsFile, QSettings::IniFormat).value(kLastCheckKey).toLongLong();
    };
    {
        AppUpdater wrapper(scenario.info(), framework);
        wrapper.start();
        settle();
        EXPECT_FALSE(wrapper.automaticallyChecksForUpdates());
        scenario.clock += 48 * 3600;
        settle();
        EXPECT_EQ(scenario.server().acceptCount(), 0u) << "automatic checks are off by default";
        // Set as the last act of the first wrapper. The second one reads true from the start, so
        // the choice outlives the wrapper that made it.
        wrapper.setAutomaticallyChecksForUpdates(true);
    }
    // The next launch, with the flag on.
    AppUpdater wrapper(scenario.info(), framework);
    EXPECT_TRUE(wrapper.automaticallyChecksForUpdates());
    wrapper.start();
    // No check has been stored yet, so the first one is due at once.
    ASSERT_TRUE(testing::processEventsUntil([&] { return feedChecks() == 1; }));
    settle();
    EXPECT_EQ(feedChecks(), 1u);
    EXPECT_EQ(lastCheck(), scenario.clock);
    // 23 hours are 82,800 seconds, still short of a day. The further 3,600 below make 86,400, and
    // at exactly that age the check is due.
    scenario.clock += 23 * 3600;
    settle();
    EXPECT_EQ(feedChecks(), 1u);
    scenario.clock += 3600;
    ASSERT_TRUE(testing::processEventsUntil([&] { return feedChecks() == 2; }));
    settle();
    EXPECT_EQ(feedChecks(), 2u);
    EXPECT_EQ(lastCheck(), scenario.clock);
    // A last check stored in the future (a clock set back) is due.
    scenario.clock -= 2 * 3600;
    // The stored time is now 7,200 seconds ahead of the clock. Waiting for it to grow a day old
    // would delay the next check by 26 hours.
    ASSERT_TRUE(testing::processEventsUntil([&] { return feedChecks() == 3; }));
    settle();
    EXPECT_EQ(feedChecks(), 3u);
    // Turned off, nothing more is asked.
    wrapper.setAutomaticallyChecksForUpdates(false);
    // Three days would make a check due several times over, so the unchanged count shows that the
    // flag is what holds it back.
    scenario.clock += 72 * 3600;
    settle();
    EXPECT_EQ(feedChecks(), 3u);
}

}  // namespace
}  // namespace app_updater
