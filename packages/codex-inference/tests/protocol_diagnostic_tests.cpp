// The bounded record of a session: which names it keeps, how it classifies
// the agent's error codes, its limits and its JSON form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex_inference/protocol_diagnostic.hpp"
#include "json_printing.hpp"
#include "support/error.hpp"

using namespace codex_inference;
using Names = std::vector<std::string>;

// The agent's error codes that are recorded by name, written out here on
// their own: the production list is checked against this one, not copied.
const Names kKnownErrorCodes = {"contextWindowExceeded",
                                "sessionBudgetExceeded",
                                "usageLimitExceeded",
                                "rateLimitExceeded",
                                "serverOverloaded",
                                "cyberPolicy",
                                "misalignmentPolicyViolation",
                                "internalServerError",
                                "unauthorized",
                                "badRequest",
                                "threadRollbackFailed",
                                "sandboxError",
                                "other",
                                "httpConnectionFailed",
                                "responseStreamConnectionFailed",
                                "responseStreamDisconnected",
                                "responseTooManyFailedAttempts",
                                "activeTurnNotSteerable"};

TEST(ProtocolDiagnosticTest, MethodNamesOutsideThePatternOrLongerThan80AreInvalid) {
    // One letter and 79 slashes make 80 characters, the longest name still kept as it is. The row
    // with one more character appended, 81 in all, must come back as "invalidMethod".
    const std::string longest = "a" + std::string(79, '/');
    struct Row {
        std::string method;
        std::string recorded;
    };
    // The accepted rows show that a name starts with a letter and goes on with letters, digits or
    // slashes. The refused ones break this at the start (a digit, a slash, nothing at all) or
    // further on (a hyphen, a line feed, a space, a letter outside ASCII). The row with the
    // trailing line feed matters because a pattern match that tolerates a final line feed would
    // let it through.
    const std::vector<Row> rows = {
        {"x/y", "x/y"},
        {"item/agentMessage/delta", "item/agentMessage/delta"},
        {"A9/", "A9/"},
        {longest, longest},
        {longest + "b", "invalidMethod"},
        {"", "invalidMethod"},
        {"9turn", "invalidMethod"},
        {"/turn", "invalidMethod"},
        {"turn-started", "invalidMethod"},
        {"turn/started\n", "invalidMethod"},
        {"turn started", "invalidMethod"},
        {"t\u00FCrn", "invalidMethod"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method);
        // A new record for each row, since names add up within one record and the expected list
        // has a single entry.
        ProtocolDiagnostic diagnostic;
        diagnostic.record(row.method);
        EXPECT_EQ(diagnostic.methods, Names{row.recorded});
    }
}

TEST(ProtocolDiagnosticTest, MethodsAreKeptOnceInOrderUpTo64) {
    ProtocolDiagnostic diagnostic;
    diagnostic.record("b");
    diagnostic.record("a");
    diagnostic.record("b");
    diagnostic.record("bad name");
    // Both bad names turn into the same replacement, and the replacement is subject to the rule of
    // keeping a name once, so two refusals leave one "invalidMethod".
    diagnostic.record("other bad name");
    EXPECT_EQ(diagnostic.methods, (Names{"b", "a", "invalidMethod"}));

    Names expected = diagnostic.methods;
    // Three names are there already, so the loop adds 61 more, "m0" to "m60", and ends when the
    // record holds 64.
    for (int i = 0; diagnostic.methods.size() < 64; ++i) {
        diagnostic.record("m" + std::to_string(i));
        expected.push_back("m" + std::to_string(i));
    }
    // With the record full, a new name is dropped without pushing out an older one, and a name
    // already present changes nothing.
    diagnostic.record("sixtyFifth");
    diagnostic.record("a");
    EXPECT_EQ(diagnostic.methods, expected);
}

TEST(ProtocolDiagnosticTest, ErrorCodesAreClassified) {
    struct Row {
        const char* name;
        JSONValue info;
        const char* code;
    };
    // A code counts in two shapes: as a plain string, or as the single key of an object, whose
    // value plays no part (an object, null). The match is exact, letter case included. An object
    // with two keys is not classified even if both are known codes, and an array holding a known
    // code is not searched.
    const std::vector<Row> rows = {
        {"object with one known key",
         JSONValue::Object{{"httpConnectionFailed", JSONValue::Object{{"httpStatusCode", 502}}}},
         "httpConnectionFailed"},
        {"object with one known key and null", JSONValue::Object{{"responseStreamDisconnected", nullptr}},
         "responseStreamDisconnected"},
        {"known string", "usageLimitExceeded", "usageLimitExceeded"},
        {"last known string", "activeTurnNotSteerable", "activeTurnNotSteerable"},
        {"unknown string", "quotaGone", "unclassified"},
        {"known string in other case", "UsageLimitExceeded", "unclassified"},
        {"object with two keys", JSONValue::Object{{"httpConnectionFailed", 1}, {"other", 2}}, "unclassified"},
        {"object with one unknown key", JSONValue::Object{{"quotaGone", 1}}, "unclassified"},
        {"empty object", JSONValue::Object{}, "unclassified"},
        {"absent", nullptr, "unclassified"},
        {"number", 3, "unclassified"},
        {"boolean", true, "unclassified"},
        {"array", JSONValue::Array{"usageLimitExceeded"}, "unclassified"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProtocolDiagnostic diagnostic;
        diagnostic.recordError(row.info);
        EXPECT_EQ(diagnostic.errorCodes, Names{row.code});
    }
    // Runs the whole list through both shapes, so a code missing from the production list shows up
    // as "unclassified" under its own trace.
    for (const auto& code : kKnownErrorCodes) {
        SCOPED_TRACE(code);
        ProtocolDiagnostic byText;
        byText.recordError(code);
        EXPECT_EQ(byText.errorCodes, Names{code});
        ProtocolDiagnostic byMember;
        byMember.recordError(JSONValue::Object{{code, nullptr}});
        EXPECT_EQ(byMember.errorCodes, Names{code});
    }
}

TEST(ProtocolDiagnosticTest, ErrorCodesAreKeptOnceInOrderUpTo16) {
    ProtocolDiagnostic diagnostic;
    // An unknown text and an absent value both become "unclassified", which takes one place of the
    // 16.
    diagnostic.recordError("unknown");
    diagnostic.recordError(nullptr);
    for (const auto& code : kKnownErrorCodes) diagnostic.recordError(code);
    Names expected{"unclassified"};
    // One place is taken, so the first 15 of the 18 known codes fit. The last three, from
    // "responseStreamDisconnected" on, are dropped.
    expected.insert(expected.end(), kKnownErrorCodes.begin(), kKnownErrorCodes.begin() + 15);
    EXPECT_EQ(diagnostic.errorCodes, expected);
}

TEST(ProtocolDiagnosticTest, TheJSONFormHoldsAllThreeMembers) {
    ProtocolDiagnostic diagnostic;
    diagnostic.stage = "turn/events";
    diagnostic.record("turn/started");
    diagnostic.recordError("usageLimitExceeded");
    // The members come out in alphabetical order, whatever order they were set in, so the text can
    // be compared as a whole.
    EXPECT_EQ(encodeJSON(jsonValue(diagnostic)),
              R"({"errorCodes":["usageLimitExceeded"],"methods":["turn/started"],"stage":"turn/events"})");
    EXPECT_EQ(protocolDiagnosticFromJSON(jsonValue(diagnostic)), diagnostic);
    // A member the record does not know ("x") is ignored when reading. The other values are those
    // of a new record: stage "notStarted" and two empty lists.
    EXPECT_EQ(protocolDiagnosticFromJSON(decodeJSON(R"({"stage":"notStarted","methods":[],"errorCodes":[],"x":1})")),
              ProtocolDiagnostic{});

    // Well-formed JSON of the wrong shape: each member left out in turn, a null stage, a number
    // among the names, a string in place of a list, and an array instead of an object. Nothing is
    // filled in with a default.
    const std::vector<const char*> refused = {
        R"({"methods":[],"errorCodes":[]})",
        R"({"stage":"s","errorCodes":[]})",
        R"({"stage":"s","methods":[]})",
        R"({"stage":null,"methods":[],"errorCodes":[]})",
        R"({"stage":"s","methods":["a",1],"errorCodes":[]})",
        R"({"stage":"s","methods":[],"errorCodes":"other"})",
        R"(["stage","methods","errorCodes"])",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW(protocolDiagnosticFromJSON(decodeJSON(text)), support::DecodingError);
    }
}
