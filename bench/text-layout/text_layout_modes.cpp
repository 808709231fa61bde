// Measures poppler's text modes against the reading rules: for each PDF and
// each mode, the invoice dates and the issuer the rules find, compared with
// what the document is known to say. The mode the reader uses is chosen by
// this table (bench/text-layout/measure prints it).
//
//   text_layout_modes EXPECTATIONS.tsv [--detail]
//
// EXPECTATIONS.tsv: one line per PDF, "path<TAB>yyyy-MM-dd<TAB>issuer key"
// ("-" when the rules know no issuer of the document).
#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "document_workflow/invoice_dates.hpp"
#include "document_workflow/invoice_issuer.hpp"

namespace {

struct Mode {
    const char* name;
    poppler::page::text_layout_enum layout;
};

// The position in this array is the mode number in the --detail output, and it also links a mode
// to its entry in tallies.
constexpr std::array<Mode, 3> kModes = {{
    {"reading order (non_raw_non_physical_layout)", poppler::page::non_raw_non_physical_layout},
    {"physical layout (physical_layout)", poppler::page::physical_layout},
    {"raw order (raw_order_layout)", poppler::page::raw_order_layout},
}};

struct Expectation {
    std::string path;
    std::string date;
    std::optional<std::string> issuer;
};

// Counts documents, not hits: each field grows by at most one per PDF and mode. One document can
// count in both dates and wrongDates, when the right date is found beside another one.
struct Tally {
    int dates = 0;
    int wrongDates = 0;
    int issuers = 0;
    int wrongIssuers = 0;
    int proposals = 0;  // exactly the invoice date and the right issuer (or none expected)
};

void ignore(const std::string&, void*) {}

// Joins the text of all pages in one layout, with a line feed between pages: pages "A" and "B"
// give "A\nB". Returns nothing when the file cannot be loaded or needs a password; a page that
// cannot be created is skipped.
std::optional<std::string> documentText(const std::string& path, poppler::page::text_layout_enum layout) {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document || document->is_locked()) return std::nullopt;
    std::string text;
    for (int index = 0; index < document->pages(); ++index) {
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) continue;
        const auto bytes = page->text(poppler::rectf(), layout).to_utf8();
        std::string pageText(bytes.begin(), bytes.end());
        // A form feed at the page's end is dropped, so that the line feed added below is the only
        // page separator.
        if (!pageText.empty() && pageText.back() == '\f') pageText.pop_back();
        if (index > 0) text += '\n';
        text += pageText;
    }
    return text;
}

// Blank lines and lines starting with '#' are skipped. A file that cannot be opened gives an empty
// list, and main() then prints a table of zeros.
std::vector<Expectation> readExpectations(const char* file) {
    std::vector<Expectation> expectations;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        Expectation expectation;
        std::string issuer;
        std::getline(fields, expectation.path, '\t');
        std::getline(fields, expectation.date, '\t');
        std::getline(fields, issuer, '\t');
        // "-" leaves the issuer unset, which main() reads as "no issuer may be found", not as "do
        // not check".
        if (issuer != "-") expectation.issuer = issuer;
        expectations.push_back(expectation);
    }
    return expectations;
}

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const auto& value : values) text += (text.empty() ? "" : ",") + value;
    return text.empty() ? "-" : text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: text_layout_modes EXPECTATIONS.tsv [--detail]\n";
        return 2;
    }
    const bool detail = argc > 2 && std::string(argv[2]) == "--detail";
    // Poppler's own messages are discarded, so that stderr carries only this tool's.
    poppler::set_debug_error_function(&ignore, nullptr);
    const auto expectations = readExpectations(argv[1]);
    std::array<Tally, kModes.size()> tallies{};
    for (const auto& expectation : expectations) {
        for (std::size_t m = 0; m < kModes.size(); ++m) {
            const auto text = documentText(expectation.path, kModes[m].layout);
            // One unreadable PDF ends the run before the table is printed, so the totals never
            // stand for only some of the expected documents.
            if (!text) {
                std::cerr << "cannot read " << expectation.path << '\n';
                return 1;
            }
            const auto issuer = document_workflow::InvoiceIssuer::evidence(*text);
            std::vector<std::string> dates = document_workflow::InvoiceDateEvidence::dates(*text);
            // The layout rules take the issuer key found just above, so the issuer has to be
            // determined first.
            const auto layoutDates = document_workflow::InvoiceLayoutDates::dates(*text, issuer.key);
            dates.insert(dates.end(), layoutDates.begin(), layoutDates.end());
            // Both date rules can report the same date. Sorting puts equal dates side by side,
            // where unique() can drop them; a date left in twice would fail the dates.size() == 1
            // test below.
            std::sort(dates.begin(), dates.end());
            dates.erase(std::unique(dates.begin(), dates.end()), dates.end());

            Tally& tally = tallies[m];
            const bool dateFound = std::find(dates.begin(), dates.end(), expectation.date) != dates.end();
            const bool wrongDate = std::any_of(dates.begin(), dates.end(),
                                               [&](const std::string& d) { return d != expectation.date; });
            const bool issuerFound = expectation.issuer && issuer.key == expectation.issuer;
            // When no issuer is expected, any key found differs from the unset value and counts as
            // wrong; finding none is never wrong.
            const bool wrongIssuer = issuer.key && issuer.key != expectation.issuer;
            tally.dates += dateFound;
            tally.wrongDates += wrongDate;
            tally.issuers += issuerFound;
            tally.wrongIssuers += wrongIssuer;
            // Suppose 2024-03-05 is expected and 2024-03-05 and 2024-03-19 are found: the document
            // counts as a found date and as a wrong date, but not here, because the size is 2. The
            // !wrongIssuer test matters for documents without an expected issuer, where a found
            // key spoils the result.
            tally.proposals += dateFound && dates.size() == 1 && !wrongIssuer && (!expectation.issuer || issuerFound);
            // Only the file name is printed. For a path without '/', rfind() gives npos, and
            // adding 1 wraps to 0, which keeps the whole path.
            if (detail)
                std::cout << expectation.path.substr(expectation.path.rfind('/') + 1) << '\t' << m << '\t'
                          << joined(dates) << '\t' << issuer.key.value_or("-") << '\n';
        }
    }
    int withIssuer = 0;
    // Counts the documents that name an issuer, since only these can raise the issuers column.
    for (const auto& expectation : expectations) withIssuer += expectation.issuer.has_value();
    std::cout << "| mode | dates found (of " << expectations.size() << ") | wrong dates | issuers found (of "
              << withIssuer << ") | wrong issuers | single right date and issuer |\n|---|---|---|---|---|---|\n";
    for (std::size_t m = 0; m < kModes.size(); ++m)
        std::cout << "| " << kModes[m].name << " | " << tallies[m].dates << " | " << tallies[m].wrongDates << " | "
                  << tallies[m].issuers << " | " << tallies[m].wrongIssuers << " | " << tallies[m].proposals << " |\n";
    return 0;
}
