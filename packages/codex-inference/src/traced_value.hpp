#pragma once
// Where a traced amount or invoice number may stand in the document text.
// The plain containment test lets a cut-off piece through: "234.50", "34.50"
// and "4.50" all occur in "Gesamt: 1.234,50 EUR" (and in "1 234,50", with a
// blank or a no-break, narrow or thin space between the groups), and "47" in
// "Rechnung Nr. 4711". So the value must meet the text at digit boundaries
// where it stands in its evidence and the evidence in the text. A space
// after the decimals of an amount groups nothing: each amount of a row
// ("84,03 15,97 100,00") stands there as itself.
#include <string_view>

namespace codex_inference {

enum class TracedKind {
    // Neither a digit nor a separator joined to a digit ("1." or "1’"
    // before, ",5" after; U+00A0, U+202F or U+2009 between digits that are
    // not the decimals of an amount) touches the value, nor does a blank
    // that groups it into a longer amount (one to three digits that are no
    // amount's decimals, the blank, then the value's three digits and its
    // decimal comma or point).
    amount,
    // A value that begins or ends with a digit has no digit beside it
    // there.
    number,
};

// Whether `value` occurs in `evidence`, and `evidence` in `text`, so that
// some such occurrence of the value has no digit (for amounts: no digit, no
// separator joined to a digit and no grouping blank) directly before or
// after it in the text.
bool standsAtDigitBoundaries(std::string_view text, std::string_view evidence, std::string_view value,
                             TracedKind kind);

}  // namespace codex_inference
