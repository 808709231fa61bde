#include "coordinator/own_names.hpp"

namespace vaderuzuze::own_names {
namespace {

constexpr std::string_view kOpening = "\u201E";
constexpr std::string_view kClosing = "\u201C";

// One action's button on each screen, in the order of Screen.
struct ActionButtons {
    std::string_view operationHistory;
    std::string_view filingHistory;

    std::string_view on(Screen screen) const {
        return screen == Screen::filingHistory ? filingHistory : operationHistory;
    }
    bool names(std::string_view name) const { return name == operationHistory || name == filingHistory; }
};

constexpr ActionButtons kActionButtons[] = {
    {kUndo, kUndoSteps},
    {kReconcile, kReconcileAgain},
    {kDiscard, kDiscard},
};

}  // namespace

std::string inWordsOf(Screen screen, std::string_view sentence) {
    std::string words;
    words.reserve(sentence.size());
    std::size_t from = 0;
    // Quotes as the sentences make them: an opening mark, the quoted text,
    // the first closing mark after it. Only a quote that is an action's
    // name as a whole is renamed, never one inside a quoted path.
    while (from < sentence.size()) {
        const std::size_t opening = sentence.find(kOpening, from);
        if (opening == std::string_view::npos) break;
        const std::size_t inner = opening + kOpening.size();
        const std::size_t closing = sentence.find(kClosing, inner);
        if (closing == std::string_view::npos) break;
        const std::string_view quote = sentence.substr(inner, closing - inner);
        words.append(sentence.substr(from, inner - from));
        std::string_view named = quote;
        for (const ActionButtons& action : kActionButtons)
            if (action.names(quote)) named = action.on(screen);
        words.append(named);
        words.append(kClosing);
        from = closing + kClosing.size();
    }
    words.append(sentence.substr(from));
    return words;
}

}  // namespace vaderuzuze::own_names
