// The remembered wish to start at login: only a stored Bool counts, and it
// survives reopening the store.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "launch_at_login/launch_at_login_preference_store.hpp"
#include "launch_at_login/typed_preferences.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

// Keeps the values in a plain map, so a test can place a value of any type under a key without
// going through a file.
class InMemoryPreferences final : public TypedPreferences {
public:
    std::optional<PreferenceValue> value(const std::string& key) const override {
        const auto found = values.find(key);
        // A missing key gives nullopt, which differs from a key that holds a value of the wrong
        // type. The store has to treat both as nothing.
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    // Replaces a value already under the key, where emplace would keep the old one.
    void setValue(const std::string& key, const PreferenceValue& value) override { values.insert_or_assign(key, value); }

    std::map<std::string, PreferenceValue> values;
};

constexpr const char* kKey = "launchAtLogin";

TEST(LaunchAtLoginPreferenceStore, AnythingButABoolUnderTheKeyReadsAsNothingAndGivesTheDefault) {
    struct Case {
        const char* what;
        // Here nullopt means the key is never written, which is not the same as a stored false.
        std::optional<PreferenceValue> stored;
        std::optional<bool> expected;
    };
    // Nothing is converted: neither the text "true" nor the number 1 counts as a wish. A stored
    // false does count and must not be mistaken for an absent value.
    const Case cases[] = {
        {"nothing", std::nullopt, std::nullopt},
        {"the text \"true\"", PreferenceValue(std::string("true")), std::nullopt},
        {"the number 1", PreferenceValue(1.0), std::nullopt},
        {"true", PreferenceValue(true), true},
        {"false", PreferenceValue(false), false},
    };
    for (const Case& c : cases) {
        InMemoryPreferences defaults;
        if (c.stored) defaults.values.emplace(kKey, *c.stored);
        // A Bool under a neighbouring key. A store that looked past its own key would find true in
        // the "nothing" row.
        defaults.values.emplace("other", PreferenceValue(true));
        const LaunchAtLoginPreferenceStore store(defaults, kKey);
        EXPECT_EQ(store.storedValue(), c.expected) << c.what;
        // Both fallbacks are needed: a stored false must stay false with fallback true, while the
        // number 1 must follow the fallback either way.
        for (const bool fallback : {false, true})
            EXPECT_EQ(store.load(fallback), c.expected.value_or(fallback)) << c.what;
    }
}

TEST(LaunchAtLoginPreferenceStore, AStoredBoolReadsBackAsThatBoolAfterTheStoreIsReopened) {
    support::testing::TemporaryFolder folder;
    const std::string path = folder / "preferences.json";
    // The second round runs on the file left by the first, so false has to replace an earlier
    // true.
    for (const bool enabled : {true, false}) {
        {
            // This object is gone before the file is opened again, so the checks below see what
            // reached the file and not what was held in memory.
            JsonFilePreferences defaults(path);
            // Another key in the same file, which saving the wish must leave untouched.
            defaults.setValue("name", PreferenceValue(std::string("true")));
            LaunchAtLoginPreferenceStore(defaults, kKey).save(enabled);
        }
        JsonFilePreferences reopened(path);
        EXPECT_EQ(LaunchAtLoginPreferenceStore(reopened, kKey).storedValue(), enabled);
        // A text stays a text through the file.
        EXPECT_EQ(LaunchAtLoginPreferenceStore(reopened, "name").storedValue(), std::nullopt);
        EXPECT_EQ(reopened.value("name"), PreferenceValue(std::string("true")));
    }

    // A damaged file holds no values, and the next save writes a sound one.
    std::ofstream(path) << "{\"launchAtLogin\": tru";
    // The temporary stream has closed by now, so the text cut off inside "true" is on disk.
    // Opening it must not throw.
    JsonFilePreferences damaged(path);
    // The loop last saved false, so true can come only from the fallback.
    EXPECT_EQ(LaunchAtLoginPreferenceStore(damaged, kKey).load(true), true);
    LaunchAtLoginPreferenceStore(damaged, kKey).save(false);
    // Opened while the damaged object is still alive, so save itself must have written the file,
    // without waiting for a destructor.
    JsonFilePreferences repaired(path);
    EXPECT_EQ(LaunchAtLoginPreferenceStore(repaired, kKey).storedValue(), false);
}

}  // namespace
}  // namespace vaderuzuze
