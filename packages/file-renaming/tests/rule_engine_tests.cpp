// Rename rules on names, counted in user-perceived characters.
#include <gtest/gtest.h>

#include <string>

#include "file_renaming/rename_rule_engine.hpp"

using namespace file_renaming;

namespace {

// Sets the operation alone; the other fields keep the defaults of RenameRule.
RenameRule rule(RenameOperation operation) {
    RenameRule r;
    r.operation = operation;
    return r;
}

RenameRule replace(RenameOperation operation, std::string find, std::string replacement) {
    RenameRule r = rule(operation);
    r.findText = std::move(find);
    r.replacementText = std::move(replacement);
    return r;
}

// Without includeExtension the text goes before the extension; with it, after the complete name.
RenameRule affix(RenameOperation operation, std::string text, bool includeExtension = false) {
    RenameRule r = rule(operation);
    r.affixText = std::move(text);
    r.includeFileExtension = includeExtension;
    return r;
}

// Signed 64-bit values, so the cases can pass negative positions and INT64_MAX.
RenameRule removal(std::int64_t start, std::int64_t count) {
    RenameRule r = rule(RenameOperation::removeCharacters);
    r.removeStartIndex = start;
    r.removeCount = count;
    return r;
}

// The index counts characters of the editable part, not bytes.
RenameRule insertion(std::int64_t index, std::string text) {
    RenameRule r = rule(RenameOperation::insertCharacters);
    r.insertIndex = index;
    r.insertText = std::move(text);
    return r;
}

RenameRule caseChange(RenameCaseMode mode) {
    RenameRule r = rule(RenameOperation::changeCase);
    r.caseMode = mode;
    return r;
}

}  // namespace

TEST(RenameRuleEngine, AppliesRulesToTheEditablePartOfTheName) {
    using Op = RenameOperation;
    const std::string eAcute = "e\u0301";  // one character, two code points
    struct Case {
        std::string name;
        // Directories have no extension to protect: "Belege.2024" as a folder gets its suffix
        // after the 2024.
        bool isDirectory;
        RenameRule rule;
        std::string expected;
    };
    // Positions are clamped into the name, and the count is not shortened for a negative start:
    // removal(-4, 2) starts at 0 and takes "Re". With removal(5, INT64_MAX) the end stops at the 8
    // characters of "Rechnung", leaving "Rechn"; adding start and count unchecked would overflow.
    // replaceAll searches from the left without overlaps, so "ana" in "banana" is found once and
    // gives "b_na". An empty search text changes nothing. Only the last dot starts an extension,
    // and not when it is the first or last character. Spaces at the ends of the result are
    // trimmed.
    const Case cases[] = {
        {"Rechnung 2024.pdf", false, affix(Op::append, "_final"), "Rechnung 2024_final.pdf"},
        {"Rechnung 2024.pdf", false, affix(Op::append, "_final", true), "Rechnung 2024.pdf_final"},
        {"Belege.2024", true, affix(Op::append, "_x"), "Belege.2024_x"},
        {"Rechnung.pdf", false, affix(Op::prepend, "2024 "), "2024 Rechnung.pdf"},
        {"banana.pdf", false, replace(Op::replaceFirst, "a", "b"), "bbnana.pdf"},
        {"banana.pdf", false, replace(Op::replaceLast, "a", "b"), "bananb.pdf"},
        {"banana.pdf", false, replace(Op::replaceAll, "a", "b"), "bbnbnb.pdf"},
        {"banana.pdf", false, replace(Op::replaceAll, "ana", "_"), "b_na.pdf"},
        {"banana.pdf", false, replace(Op::replaceFirst, "", "x"), "banana.pdf"},
        {"banana.pdf", false, replace(Op::replaceLast, "", "x"), "banana.pdf"},
        {"banana.pdf", false, replace(Op::replaceAll, "", "x"), "banana.pdf"},
        {"banana.pdf", false, replace(Op::replaceFirst, "z", "x"), "banana.pdf"},
        {"banana.pdf", false, replace(Op::replaceFirst, "A", "x"), "banana.pdf"},
        {"banana.pdf", false, replace(Op::replaceAll, "pdf", "x"), "banana.pdf"},
        {"Rechnung.pdf", false, removal(0, 1), "echnung.pdf"},
        {"Rechnung.pdf", false, removal(2, 3), "Reung.pdf"},
        {"Rechnung.pdf", false, removal(-4, 2), "chnung.pdf"},
        {"Rechnung.pdf", false, removal(8, 1), "Rechnung.pdf"},
        {"Rechnung.pdf", false, removal(20, 1), "Rechnung.pdf"},
        {"Rechnung.pdf", false, removal(0, 0), "Rechnung.pdf"},
        {"Rechnung.pdf", false, removal(2, -1), "Rechnung.pdf"},
        {"Rechnung.pdf", false, removal(5, INT64_MAX), "Rechn.pdf"},
        {"Rechnung.pdf", false, insertion(-3, "2024 "), "2024 Rechnung.pdf"},
        {"Rechnung.pdf", false, insertion(100, "_neu"), "Rechnung_neu.pdf"},
        {"Rechnung.pdf", false, insertion(4, "-"), "Rech-nung.pdf"},
        {"Rechnung.pdf", false, affix(Op::prepend, "  "), "Rechnung.pdf"},
        {"Rechnung.pdf", false, affix(Op::append, ".pdf  ", true), "Rechnung.pdf.pdf"},
        {"rechnung.pdf", false, caseChange(RenameCaseMode::uppercase), "RECHNUNG.pdf"},
        {"RECHNUNG.PDF", false, caseChange(RenameCaseMode::lowercase), "rechnung.PDF"},
        {"stra\u00dfe.pdf", false, caseChange(RenameCaseMode::uppercase), "STRASSE.pdf"},
        {"rechnung von m\u00dcller.pdf", false, caseChange(RenameCaseMode::titleCase), "Rechnung Von M\u00fcller.pdf"},
        {".pdf", false, affix(Op::append, "_x"), ".pdf_x"},
        {"Rechnung.", false, affix(Op::append, "_x"), "Rechnung._x"},
        {"Rechnung", false, affix(Op::append, "_x"), "Rechnung_x"},
        {"archiv.tar.gz", false, affix(Op::append, "_x"), "archiv.tar_x.gz"},
        // Characters, not code points: "e" + U+0301 is one character.
        {"Caf" + eAcute + "s.pdf", false, removal(3, 1), "Cafs.pdf"},
        {"Caf" + eAcute + "s.pdf", false, insertion(4, "!"), "Caf" + eAcute + "!s.pdf"},
        {"Caf" + eAcute + ".pdf", false, replace(Op::replaceAll, "e", "x"), "Caf" + eAcute + ".pdf"},
        // Composed and decomposed forms are the same text to a search.
        {"Caf" + eAcute + ".pdf", false, replace(Op::replaceFirst, "\u00e9", "e"), "Cafe.pdf"},
        {"Caf\u00e9 caf\u00e9.pdf", false, replace(Op::replaceLast, eAcute, "E"), "Caf\u00e9 cafE.pdf"},
    };
    // The operation's raw value goes into the failure message, because one file name is used by
    // many cases.
    for (const auto& c : cases)
        EXPECT_EQ(RenameRuleEngine::name(c.name, c.isDirectory, c.rule), c.expected)
            << c.name << " with " << rawValue(c.rule.operation);
}

TEST(RenameRuleEngine, RawValuesAreTheCaseNames) {
    for (auto operation : kAllRenameOperations) {
        // A round trip through every value finds a name missing from either direction, or one
        // shared by two cases.
        EXPECT_EQ(renameOperationFromRaw(rawValue(operation)), operation);
    }
    for (auto mode : kAllRenameCaseModes) EXPECT_EQ(renameCaseModeFromRaw(rawValue(mode)), mode);
    // Literal strings as well, since the round trip would still pass if both directions changed
    // their spelling together.
    EXPECT_EQ(rawValue(RenameOperation::insertCharacters), "insertCharacters");
    EXPECT_EQ(rawValue(RenameCaseMode::titleCase), "titleCase");
    // Parsing is exact: a different case or a shortened name gives no value instead of the nearest
    // match.
    EXPECT_FALSE(renameOperationFromRaw("ReplaceFirst"));
    EXPECT_FALSE(renameCaseModeFromRaw("upper"));
    // A default rule must name a definite operation, and its removal covers one character, not
    // none.
    const RenameRule defaults;
    EXPECT_EQ(defaults.operation, RenameOperation::replaceFirst);
    EXPECT_EQ(defaults.removeCount, 1);
    EXPECT_EQ(defaults.caseMode, RenameCaseMode::lowercase);
}
