#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "document_workflow/invoice_intake.hpp"

// Name suggestions are pure functions of the text, run once per new file on
// the inbox worker; this measures them over a mix of invoice texts of
// realistic length (a few kilobytes each).
namespace {

std::string number(std::mt19937::result_type value) {
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, end);
}

std::string lineItems(std::mt19937& random, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "Position " + number(static_cast<unsigned>(i + 1)) + "  Leistung im Abrechnungszeitraum  " +
                number(random() % 900 + 100) + "," + number(random() % 90 + 10) + " EUR\n";
    }
    return text;
}

std::string invoiceText(unsigned index) {
    std::mt19937 random(index);
    const std::string day = number(random() % 28 + 1);
    const std::string month = number(random() % 12 + 1);
    std::string head;
    switch (index % 9) {
        case 0: head = "GitHub, Inc.\n88 Colin P Kelly Jr Street\nRechnungsdatum: " + day + "." + month + ".2024\nGitHub Copilot\n"; break;
        case 1: head = "Invoice #\nInvoice Date\nTerms\nDue Date\nCurrency\nINV" + number(random()) +
                       "\nMarch " + day + ", 2024\nDue Upon Receipt\nApril 1, 2024\nUSD\nGitHub B.V.\n"; break;
        case 2: head = "OpenAI, LLC\nInvoice Date: March " + day + ", 2024\nChatGPT Plus Subscription\n"; break;
        case 3: head = "Anthropic, PBC\nDate of issue: 2024-03-1" + number(random() % 10) + "\nMax plan \u2013 20x\n"; break;
        case 4: head = "Audible GmbH\nRechnungsdatum\n/Lieferdatum " + day + " Mar 2024\nRechnungsnummer AUDDE-INV-" +
                       number(random()) + "\n"; break;
        case 5: head = "Haufe-Lexware GmbH & Co. KG\nRechnung\nRechnungsnummer\nlx" + number(random()) +
                       "\nZahlungsziel\n19.03.2024\nLeistungszeitraum\n01.03.2024 - 31.03.2024\nRechnungsdatum\n05.03.2024\n"
                       "Kundennummer: 4711\n"; break;
        case 6: head = "Apple Distribution International\nRechnungsdatum: " + day + "." + month + ".2024\n"; break;
        case 7: head = "Hetzner Online GmbH\nGutschrift Nr. " + number(random() % 100) + "\n"; break;
        default: head = "Stadtwerke Musterstadt\nKundennummer 4711\nRechnungsdatum: " + day + "." + month + ".2024\n"; break;
    }
    return "Rechnung\nMusterfirma GmbH · Beispielweg 1 · 12345 Musterstadt\n" + head +
           lineItems(random, 40) + "Summe netto\nUmsatzsteuer 19 %\nBitte überweisen Sie den Betrag.\n";
}

const std::vector<std::string>& invoiceTexts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> made;
        for (unsigned i = 0; i < 1000; ++i) made.push_back(invoiceText(i));
        return made;
    }();
    return texts;
}

}  // namespace

static void BM_InvoiceSuggestions(benchmark::State& state) {
    const auto& texts = invoiceTexts();
    const std::vector<std::string> references;
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    for (auto _ : state) {
        for (const auto& text : texts)
            benchmark::DoNotOptimize(document_workflow::InvoiceIntake::suggest("scan.pdf", text, references));
    }
    state.counters["suggestions_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(texts.size()),
                           benchmark::Counter::kIsRate);
    // A thousand texts of a few kilobytes each: far inside int64_t.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_InvoiceSuggestions)->Unit(benchmark::kMillisecond);

// One long document: a text layer of several megabytes (a statement with
// tens of thousands of line items). The time must grow with the length, not
// faster, since one such file holds the inbox worker for as long as it takes.
static void BM_SuggestLongText(benchmark::State& state) {
    const auto megabytes = static_cast<std::size_t>(state.range(0));
    std::mt19937 random(7);
    std::string text = "Rechnung\nGitHub, Inc.\n88 Colin P Kelly Jr Street\nRechnungsdatum: 05.03.2024\nGitHub Copilot\n";
    while (text.size() < megabytes * 1024 * 1024) text += lineItems(random, 100);
    const std::vector<std::string> references;
    for (auto _ : state)
        benchmark::DoNotOptimize(document_workflow::InvoiceIntake::suggest("scan.pdf", text, references));
    state.SetBytesProcessed(state.iterations() * static_cast<benchmark::IterationCount>(text.size()));
}
BENCHMARK(BM_SuggestLongText)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
