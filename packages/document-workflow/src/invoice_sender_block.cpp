/*
 * Proves an issuer by the sender block at the top of its invoice, for the issuers in the table;
 * any other key gives false. The block is everything above the first "bill to" line, and the text
 * must open with a line "invoice". The text must already be lowercased, since it is compared with
 * lower-case literals.
 */
#include "document_workflow/invoice_sender_block.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "issuer_contacts.hpp"
#include "support/regex.hpp"
#include "support/unicode.hpp"

namespace document_workflow::InvoiceSenderBlock {

namespace {

struct SenderBlock {
    std::string_view key;
    std::string_view nameLine;
    std::string_view mailbox;  // a pattern
};

// The row index also selects the compiled pattern. The name line enters the expression unescaped,
// so it must hold no special characters.
constexpr std::array<SenderBlock, 2> kSenderBlocks = {{
    {"anthropic", "anthropic", issuer_contacts::kAnthropicSupportMailbox},
    {"xai", "grok xai", issuer_contacts::kXAISupportMailbox},
}};

// The name line, two to six further lines with a digit somewhere after
// the name line, and the mailbox as the block's very last line.
const support::Regex& blockPattern(std::size_t index) {
    static const std::array<std::unique_ptr<support::Regex>, kSenderBlocks.size()> compiled = [] {
        std::array<std::unique_ptr<support::Regex>, kSenderBlocks.size()> rows;
        for (std::size_t i = 0; i < kSenderBlocks.size(); ++i) {
            // Name, street, town with postcode and mailbox match, having two lines between name
            // and mailbox; with only one they do not. Those lines must not be empty, so a blank
            // line breaks the match.
            rows[i] = std::make_unique<support::Regex>("(?m)^" + std::string(kSenderBlocks[i].nameLine) +
                                                       R"(\n(?=[\s\S]*\d)(?:[^\n]+\n){2,6})" +
                                                       std::string(kSenderBlocks[i].mailbox) + R"(\z)");
        }
        return rows;
    }();
    return *compiled[index];
}

}  // namespace

bool matches(std::string_view key, std::string_view text) {
    const auto row = std::find_if(kSenderBlocks.begin(), kSenderBlocks.end(),
                                  [&](const SenderBlock& block) { return block.key == key; });
    if (row == kSenderBlocks.end()) return false;

    std::vector<std::string> lines = support::splitLines(text);
    // Indentation or trailing blanks would otherwise defeat the exact comparisons below and the
    // line pattern.
    for (auto& line : lines) line = support::trimHorizontalWhiteSpace(line);
    if (lines.front() != "invoice") return false;
    const auto billTo = std::find(lines.begin(), lines.end(), "bill to");
    if (billTo == lines.end()) return false;

    std::string block;
    for (auto line = lines.begin(); line != billTo; ++line) {
        // Newlines go only between lines; one at the end would keep the mailbox from matching at
        // \z.
        if (line != lines.begin()) block += '\n';
        block += *line;
    }
    return blockPattern(static_cast<std::size_t>(row - kSenderBlocks.begin())).contains(block);
}

}  // namespace document_workflow::InvoiceSenderBlock
