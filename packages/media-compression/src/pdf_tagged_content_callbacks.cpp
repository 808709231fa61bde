// The inventory's operator table: 16 handlers registered one by one and 56
// graphics operators from one static list. Operators not in the table are
// skipped by the operator scanner and leave no event.
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "media_compression/pdf_tagged_content_inventory.hpp"

namespace media_compression::PDFTaggedGraphicsCallbacks {
namespace {

// The scanner hands back the untyped pointer it was given. TaggedContentScannerState::scan()
// passes its own `this`, so the cast restores exactly that type; a scanner that uses this table
// with other data behind the pointer would break it.
TaggedContentScannerState& stateOf(void* info) { return *static_cast<TaggedContentScannerState*>(info); }

enum class Recording {
    name,             // the event is the operator's name
    numbers,          // `count` numbers
    numbersOrDefault, // one number, nothing when it writes as the default
    operands,         // every operand as a canonical value
};

// One row of the table. `operatorName` is the key the scanner looks up, and `eventName` is what
// the inventory records. The two differ only for "re", which is recorded as "RECT". `count` is
// used by the two number kinds and `defaultValue` only by numbersOrDefault; elsewhere they are 0
// and ignored.
struct Callback {
    const char* operatorName;
    const char* eventName;
    Recording recording;
    std::size_t count;
    double defaultValue;
};

// The size is written out, so it must change with the rows: a surplus row does not compile, but a
// missing one leaves an empty row with a null operator name that registerListed() would still
// register. For a numbersOrDefault row the last value is the number that leaves no event: "1 w"
// and "100 Tz" record nothing, "2 w" does.
constexpr std::array<Callback, 56> callbacks{{
    {"q", "q", Recording::name, 0, 0},
    {"Q", "Q", Recording::name, 0, 0},
    {"h", "h", Recording::name, 0, 0},
    {"n", "n", Recording::name, 0, 0},
    {"W", "W", Recording::name, 0, 0},
    {"W*", "W*", Recording::name, 0, 0},
    {"BT", "BT", Recording::name, 0, 0},
    {"ET", "ET", Recording::name, 0, 0},
    {"T*", "T*", Recording::name, 0, 0},
    {"BX", "BX", Recording::name, 0, 0},
    {"EX", "EX", Recording::name, 0, 0},
    {"BI", "BI", Recording::name, 0, 0},
    {"S", "S", Recording::name, 0, 0},
    {"s", "s", Recording::name, 0, 0},
    {"f", "f", Recording::name, 0, 0},
    {"f*", "f*", Recording::name, 0, 0},
    {"B", "B", Recording::name, 0, 0},
    {"B*", "B*", Recording::name, 0, 0},
    {"b", "b", Recording::name, 0, 0},
    {"b*", "b*", Recording::name, 0, 0},
    {"cm", "cm", Recording::numbers, 6, 0},
    {"Tm", "Tm", Recording::numbers, 6, 0},
    {"c", "c", Recording::numbers, 6, 0},
    {"d1", "d1", Recording::numbers, 6, 0},
    {"v", "v", Recording::numbers, 4, 0},
    {"y", "y", Recording::numbers, 4, 0},
    {"k", "k", Recording::numbers, 4, 0},
    {"K", "K", Recording::numbers, 4, 0},
    {"rg", "rg", Recording::numbers, 3, 0},
    {"RG", "RG", Recording::numbers, 3, 0},
    {"Td", "Td", Recording::numbers, 2, 0},
    {"TD", "TD", Recording::numbers, 2, 0},
    {"m", "m", Recording::numbers, 2, 0},
    {"l", "l", Recording::numbers, 2, 0},
    {"d0", "d0", Recording::numbers, 2, 0},
    {"re", "RECT", Recording::numbers, 4, 0},
    {"w", "w", Recording::numbersOrDefault, 1, 1},
    {"J", "J", Recording::numbersOrDefault, 1, 0},
    {"j", "j", Recording::numbersOrDefault, 1, 0},
    {"M", "M", Recording::numbersOrDefault, 1, 10},
    {"i", "i", Recording::numbersOrDefault, 1, 0},
    {"g", "g", Recording::numbersOrDefault, 1, 0},
    {"G", "G", Recording::numbersOrDefault, 1, 0},
    {"Tc", "Tc", Recording::numbersOrDefault, 1, 0},
    {"Tw", "Tw", Recording::numbersOrDefault, 1, 0},
    {"Tz", "Tz", Recording::numbersOrDefault, 1, 100},
    {"TL", "TL", Recording::numbersOrDefault, 1, 0},
    {"Tr", "Tr", Recording::numbersOrDefault, 1, 0},
    {"Ts", "Ts", Recording::numbersOrDefault, 1, 0},
    {"gs", "gs", Recording::operands, 0, 0},
    {"sh", "sh", Recording::operands, 0, 0},
    {"d", "d", Recording::operands, 0, 0},
    {"Tf", "Tf", Recording::operands, 0, 0},
    {"ri", "ri", Recording::operands, 0, 0},
    {"MP", "MP", Recording::operands, 0, 0},
    {"DP", "DP", Recording::operands, 0, 0},
}};

// Turns a row into the matching call on the state. The number and operand methods check isValid
// and catch Failure themselves; record() does neither, so the name case has to do both here.
// Otherwise a Failure would leave the callback and pass up through the scanner.
void recordWith(const Callback& callback, PDFContentOperatorScanner& scanner, TaggedContentScannerState& state) {
    switch (callback.recording) {
    case Recording::name:
        if (!state.isValid) return;
        try {
            state.record(callback.eventName);
        } catch (TaggedContentScannerState::Failure) {
            state.invalidate();
        }
        return;
    case Recording::numbers:
        state.recordNumbers(scanner, callback.count, callback.eventName);
        return;
    case Recording::numbersOrDefault:
        state.recordNumbers(scanner, callback.count, callback.eventName, callback.defaultValue);
        return;
    case Recording::operands:
        state.recordOperands(scanner, callback.eventName);
        return;
    }
}

// The table takes plain function pointers, which cannot carry a row with them. Making the row
// number a template argument gives each row its own function: listed<0> serves "q", listed<1>
// serves "Q".
template <std::size_t index>
void listed(PDFContentOperatorScanner& scanner, void* info) {
    recordWith(callbacks[index], scanner, stateOf(info));
}

// The fold expands to one set() call per index, so the 56 rows are registered without a loop,
// which could not supply a template argument.
template <std::size_t... indices>
void registerListed(PDFContentOperatorTable& table, std::index_sequence<indices...>) {
    (table.set(callbacks[indices].operatorName, &listed<indices>), ...);
}

// Builds a row for the length of the call, so a handler outside the list can record a bare name by
// the same path.
void recordAs(PDFContentOperatorScanner& scanner, void* info, const char* name) {
    recordWith({name, name, Recording::name, 0, 0}, scanner, stateOf(info));
}

// "F" and "f" leave the same event, so content that differs only in this spelling gives equal
// lists.
void fillAsF(PDFContentOperatorScanner& scanner, void* info) { recordAs(scanner, info, "f"); }
// Serves SC and SCN, which are therefore not told apart in the events; fillColour() does the same
// for sc and scn. The number of operands depends on the colour space, so all of them are recorded.
void strokeColour(PDFContentOperatorScanner& scanner, void* info) { stateOf(info).recordOperands(scanner, "SC"); }
void fillColour(PDFContentOperatorScanner& scanner, void* info) { stateOf(info).recordOperands(scanner, "sc"); }
void quote(PDFContentOperatorScanner& scanner, void* info) { stateOf(info).recordOperands(scanner, "quote"); }
void doubleQuote(PDFContentOperatorScanner& scanner, void* info) {
    stateOf(info).recordOperands(scanner, "double-quote");
}

// Which colour space is selected leaves no trace: only the colour set in it.
void selectColourSpace(PDFContentOperatorScanner& scanner, void* info) {
    // The operand must still be there: a missing one invalidates the whole inventory.
    if (!scanner.popObject()) stateOf(info).invalidate();
}

void beginSection(PDFContentOperatorScanner& scanner, void* info) {
    auto& state = stateOf(info);
    const auto tag = scanner.popName();
    if (!tag) return state.invalidate();
    state.begin(*tag, std::nullopt);
}

// Operands come off in reverse order. For "/Span <<...>> BDC" the properties are popped first and
// the tag second; if the first is missing, the tag is not tried.
void beginSectionWithProperties(PDFContentOperatorScanner& scanner, void* info) {
    auto& state = stateOf(info);
    auto properties = scanner.popObject();
    const auto tag = properties ? scanner.popName() : std::nullopt;
    if (!tag) return state.invalidate();
    state.begin(*tag, properties);
}

void endSection(PDFContentOperatorScanner&, void* info) { stateOf(info).end(); }

// For a form, inspectXObject() scans the form's content before it returns. Its events thus land
// between those of the operators before and after this Do.
void drawXObject(PDFContentOperatorScanner& scanner, void* info) {
    auto& state = stateOf(info);
    const auto name = scanner.popName();
    if (!name) return state.invalidate();
    state.inspectXObject(*name);
}

void showText(PDFContentOperatorScanner& scanner, void* info) {
    auto& state = stateOf(info);
    const auto text = scanner.popString();
    if (!text) return state.invalidate();
    state.recordText(*text);
}

// A TJ operand must be an array; its elements are checked in recordTextArray().
void showTextArray(PDFContentOperatorScanner& scanner, void* info) {
    auto& state = stateOf(info);
    const auto array = scanner.popObject();
    if (!array || !array->is(pdfmodel::PdfType::array)) return state.invalidate();
    state.recordTextArray(*array);
}

// The image itself is not looked at here; recordInlineImageEnd() records a digest of the
// surrounding content in its place.
void endInlineImage(PDFContentOperatorScanner&, void* info) { stateOf(info).recordInlineImageEnd(); }

}  // namespace

// The two groups share no operator name, so the order of registration does not matter. Names are
// case-sensitive: "F", "f", "SC" and "sc" are separate entries.
PDFContentOperatorTable makeOperatorTable() {
    PDFContentOperatorTable table;
    table.set("F", &fillAsF);
    table.set("SC", &strokeColour);
    table.set("SCN", &strokeColour);
    table.set("sc", &fillColour);
    table.set("scn", &fillColour);
    table.set("'", &quote);
    table.set("\"", &doubleQuote);
    table.set("CS", &selectColourSpace);
    table.set("cs", &selectColourSpace);
    table.set("BMC", &beginSection);
    table.set("BDC", &beginSectionWithProperties);
    table.set("EMC", &endSection);
    table.set("Do", &drawXObject);
    table.set("Tj", &showText);
    table.set("TJ", &showTextArray);
    table.set("EI", &endInlineImage);
    registerListed(table, std::make_index_sequence<callbacks.size()>());
    return table;
}

}  // namespace media_compression::PDFTaggedGraphicsCallbacks
