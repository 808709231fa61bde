/*
 * Reads the scenario document and answers lookups in it. The lookups treat an absent name as a
 * normal case and give the fallback, null or false, so a scenario only names what departs from the
 * defaults.
 */
#include "scenario.hpp"

#include <fstream>
#include <iterator>

using codex_inference::JSONValue;

namespace fake_codex {

Scenario Scenario::load(const std::string& home) {
    Scenario scenario;
    std::ifstream in(home + "/.codex/fake-scenario.json", std::ios::binary);
    if (!in) return scenario;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Malformed text makes decodeJSON throw, so a broken scenario file is not mistaken for an
    // absent one.
    scenario.document_ = codex_inference::decodeJSON(text);
    return scenario;
}

JSONValue Scenario::value(std::string_view name, JSONValue fallback) const {
    const auto* member = document_.member(name);
    return member ? *member : fallback;
}

const JSONValue* Scenario::entry(std::string_view name, std::string_view key) const {
    const auto* member = document_.member(name);
    return member ? member->member(key) : nullptr;
}

bool Scenario::ignoresOverride(std::string_view key) const {
    const auto* keys = document_.member("ignoreOverrides");
    if (!keys || !keys->arrayValue()) return false;
    for (const auto& ignored : *keys->arrayValue()) {
        // The whole key must match: "features" does not cover "features.apps". Entries that are
        // not strings are passed over.
        if (ignored.stringValue() && *ignored.stringValue() == key) return true;
    }
    return false;
}

}  // namespace fake_codex
