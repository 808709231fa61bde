#pragma once
// The four patterns that profile matching searches an invoice text with.
// Their plain forms are
//
//   heading          (?im)^\s*(invoice|rechnung)(?:\s*(?:number|no\.?|nr\.?|#|:|\d)|\s*$)
//   recipient label  (?im)^\s*(?:bill(?:ed)? to|rechnungsempfänger|rechnung an)\s*:?
//   invoice number
//   (?im)\b(?:invoice\s*(?:number|no\.?|#)|rechnungsnummer|rechnung\s*nr\.?)\s*:?\s*[A-Z0-9][A-Z0-9/-]{2,} total
//   (?im)\b(?:total|gesamtbetrag|rechnungsbetrag)\b[^\n]{0,40}\d+[.,]\d{2}
//
// Written so, a run of blanks or line breaks makes the engine backtrack
// once per line start or keep a backtracking entry per character: a
// document with a million empty lines would exhaust the engine's limits and
// lose a heading it has. The forms here find the same matches (for the
// label: the same end of the first match) in time linear in the text:
//
// - a blank run that must be followed by a word never gives anything back,
//   so it is taken whole in an atomic group;
// - "^\s*" before a word holds exactly where the blanks of one line
//   (White_Space without the line terminators) stand between a line start
//   and the word, since the position after the run's last line terminator
//   is a line start itself; "\s*$" likewise reduces to the blanks of one
//   line before a line end or the end of the text;
// - the digits before the decimal separator are taken from the start of
//   their run, which lies within the 40 characters when any of their
//   positions does.
//
// Every pattern is compiled once and serves any thread; a search that still
// ran past the engine's work limit counts as no match.
#include "support/regex.hpp"

namespace vaderuzuze::InvoicePatterns {

const support::Regex& heading();
const support::Regex& recipientLabel();
const support::Regex& invoiceNumber();
const support::Regex& total();

}  // namespace vaderuzuze::InvoicePatterns
