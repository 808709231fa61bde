/*
 * Measures how long attaching one of three profiles to a prepared library item takes, for three
 * texts. Each benchmark builds its text and hands it to attach(), which makes the profiles and the
 * item once and then times only the matching call. The item and the profiles share one inbox
 * identifier, so the profiles' context root is the item's own root. The two large texts contain
 * the same invoice as the small one, so their extra time comes from the blanks around it.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "coordinator/profiles/profile_matching.hpp"

// Profile matching runs once per new or re-read document on the inbox
// worker over text from outside: quick on real invoices, and bounded on
// hostile texts whose blank runs make its line-start patterns backtrack.
namespace {

using document_library::FilingDestination;
using document_library::FilingNamingOption;
using document_library::FilingProfile;
using document_library::LibraryItem;
using document_library::LibraryItemState;

const support::UUID kInbox = support::UUID::random();

// An extracted invoice of about 4 KB: sender, heading, number, date, the
// recipient block, 40 positions and the totals.
std::string typicalInvoice() {
    std::string text =
        "Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen\n"
        "Rechnung\nRechnungsnummer: R0012345678\nRechnungsdatum: 05.03.2024\nKundennummer: K0815\n"
        "Rechnungsempf\u00E4nger:\nMuster AG\nAbteilung Einkauf\nBeispielweg 1\n12345 Musterstadt\n";
    for (int i = 1; i <= 40; ++i) {
        text += "Position " + std::to_string(i) + "  Dedicated Server AX41, M\u00E4rz 2024  39,00 EUR\n";
    }
    return text + "Summe netto 1.560,00 EUR\nUmsatzsteuer 19 % 296,40 EUR\nGesamtbetrag 1.856,40 EUR\n";
}

std::vector<FilingProfile> profiles() {
    std::vector<FilingProfile> made;
    // The three profiles carry the same provider match, which the invoice's first line contains,
    // and differ in the recipient. Only "Muster AG" occurs in the text, so the recipient is what
    // tells them apart.
    for (const char* recipient : {"Beispiel GmbH", "Muster AG", "Verein e.V."}) {
        FilingProfile profile;
        profile.id = support::UUID::random();
        profile.providerLabel = "Hetzner";
        profile.contextLabel = recipient;
        profile.recipientMatch = recipient;
        profile.providerMatch = "Hetzner Online GmbH";
        profile.contextRootIDs = {kInbox};
        profile.namingOptions = {FilingNamingOption::invoiceDate};
        profile.approvedDestinations = {FilingDestination(support::UUID::random(), std::nullopt,
                                                          support::FileURL::fromPath("/daten/Archiv", true))};
        profile.automationEnabled = true;
        made.push_back(profile);
    }
    return made;
}

LibraryItem item() {
    return LibraryItem(support::UUID::random(), kInbox, support::FileURL::fromPath("/daten/Eingang/scan.pdf"), "stamp",
                       std::nullopt, "scan.pdf", std::nullopt, "Vorbereitet", LibraryItemState::review);
}

void attach(benchmark::State& state, const std::string& text) {
    const auto candidates = profiles();
    const auto prepared = item();
    for (auto _ : state) {
        auto result = vaderuzuze::ProfileMatching::attach(prepared, text, true, candidates, std::nullopt);
        benchmark::DoNotOptimize(result);
    }
    // Adds throughput to the report, so that the 1 MB texts can be compared with the small one per
    // byte.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_AttachProfileTypicalInvoice(benchmark::State& state) {
    attach(state, typicalInvoice());
}
BENCHMARK(BM_AttachProfileTypicalInvoice)->Unit(benchmark::kMicrosecond);

void BM_AttachProfileMillionLineFeeds(benchmark::State& state) {
    // Every line feed begins a new line, so a line-start pattern gets a million more places to try
    // before it reaches the sender.
    attach(state, std::string(1'000'000, '\n') + typicalInvoice());
}
BENCHMARK(BM_AttachProfileMillionLineFeeds)->Unit(benchmark::kMillisecond);

void BM_AttachProfileMillionBlanks(benchmark::State& state) {
    // Here the blanks form one single line of a million characters behind the invoice, closed by a
    // line feed.
    attach(state, typicalInvoice() + std::string(1'000'000, ' ') + "\n");
}
BENCHMARK(BM_AttachProfileMillionBlanks)->Unit(benchmark::kMillisecond);

}  // namespace
