// The test of a build's update settings: every broken rule leaves the build
// unable to update, and only a sound pair makes an updater.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app_updater/app_updater.hpp"
#include "app_updater/update_configuration.hpp"
#include "app_updater_testing/fake_update_framework.hpp"
#include "support/json.hpp"

namespace app_updater {
namespace {

// The bytes go out as Base64 text, the form in which a build carries its key. Lengths 31, 32 and
// 33 each encode to 44 characters and differ only in padding (two, one and no "="), so the length
// of the text cannot tell a good key from a bad one.
std::string keyOfBytes(std::size_t count) { return support::base64Encode(std::string(count, '\x5A')); }

const std::string kFeed = "https://updates.example.org/feed.json";
const std::string kKey = keyOfBytes(32);

// An absent value leaves its key out of the dictionary altogether, which is a different case from
// a value that is present but empty or of the wrong type.
InfoDictionary infoWith(std::optional<InfoValue> feed, std::optional<InfoValue> key) {
    InfoDictionary info{{"CFBundleShortVersionString", std::string("0.1.0")}, {"CFBundleVersion", std::string("1")}};
    if (feed) info.emplace(kFeedURLKey, *feed);
    if (key) info.emplace(kPublicKeyKey, *key);
    return info;
}

struct Row {
    const char* what;
    std::optional<InfoValue> feed;
    std::optional<InfoValue> key;
};

TEST(UpdateConfiguration, EveryBrokenRuleLeavesTheBuildNotConfigured) {
    // Each row breaks one value and keeps the other sound, so a refusal can only come from the
    // rule the row names.
    const Row rows[] = {
        {"no feed key", std::nullopt, kKey},
        {"a feed that is a number", 42.0, kKey},
        {"a feed that is a flag", true, kKey},
        {"a text that is no URL", std::string("not a url"), kKey},
        {"an empty text", std::string(""), kKey},
        {"plain http", std::string("http://h/f"), kKey},
        {"the scheme in capitals", std::string("HTTPS://h/f"), kKey},
        {"the scheme in mixed case", std::string("Https://h/f"), kKey},
        {"no host", std::string("https:///p"), kKey},
        {"no authority", std::string("https:p"), kKey},
        {"a user name", std::string("https://u@h/f"), kKey},
        {"a user name and a password", std::string("https://u:p@h/f"), kKey},
        {"an empty user", std::string("https://@h/f"), kKey},
        {"no key", kFeed, std::nullopt},
        {"a key that is a number", kFeed, 32.0},
        {"a key of 31 bytes", kFeed, keyOfBytes(31)},
        {"a key of 33 bytes", kFeed, keyOfBytes(33)},
        {"a valid key with a space", kFeed, kKey.substr(0, 20) + " " + kKey.substr(20)},
        {"a valid key with a line break", kFeed, kKey.substr(0, 20) + "\n" + kKey.substr(20)},
        {"a valid key with a line break at its end", kFeed, kKey + "\n"},
        {"a key without its padding", kFeed, kKey.substr(0, kKey.size() - 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const InfoDictionary info = infoWith(row.feed, row.key);
        EXPECT_FALSE(UpdateConfiguration::make(info));

        // A new fake for each row starts its counts at zero, so the checks below speak of this row
        // alone.
        auto framework = std::make_shared<testing::FakeUpdateFramework>();
        AppUpdater updater(info, framework);
        EXPECT_EQ(updater.configurationError(), std::optional<std::string>(AppUpdater::kNotConfigured));
        // Neither a driver nor an updater may be made: the settings have to be judged before the
        // framework is asked for anything.
        EXPECT_EQ(framework->updatersMade, 0);
        EXPECT_EQ(framework->driversMade, 0);
        // Both calls are made on an updater with nothing behind it. They must simply return, and
        // the two queries after them must still answer false.
        updater.start();
        updater.checkForUpdates();
        EXPECT_FALSE(updater.canCheckForUpdates());
        EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    }
}

TEST(UpdateConfiguration, AnHTTPSFeedWithA32ByteKeyMakesAnUpdater) {
    const InfoDictionary info = infoWith(kFeed, kKey);
    const auto configuration = UpdateConfiguration::make(info);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->feedURL(), QUrl(QString::fromStdString(kFeed)));
    // The configuration keeps the key as the Base64 text it was given, not as the 32 decoded
    // bytes.
    EXPECT_EQ(configuration->publicKey(), kKey);

    auto framework = std::make_shared<testing::FakeUpdateFramework>();
    AppUpdater updater(info, framework);
    EXPECT_FALSE(updater.configurationError());
    EXPECT_EQ(framework->driversMade, 1);
    EXPECT_EQ(framework->updatersMade, 1);
}

TEST(UpdateConfiguration, ASoundConfigurationWithoutAFrameworkIsNotConfigured) {
    // The settings are sound here, so the null framework alone causes the error, and it is
    // reported with the same text as broken settings.
    AppUpdater updater(infoWith(kFeed, kKey), nullptr);
    EXPECT_EQ(updater.configurationError(), std::optional<std::string>(AppUpdater::kNotConfigured));
}

}  // namespace
}  // namespace app_updater
