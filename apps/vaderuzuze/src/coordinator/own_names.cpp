#include "coordinator/own_names.hpp"

namespace vaderuzuze::own_names {
namespace {

constexpr std::string_view kOpening = "\u201E";
constexpr std::string_view kClosing = "\u201C";

// One action's button on each screen that offers it; a page that offers
// none names the operation history's.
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

// The action a quote names as a whole, in either screen's words.
const ActionButtons* actionNamed(std::string_view quote) {
    for (const ActionButtons& action : kActionButtons)
        if (action.names(quote)) return &action;
    return nullptr;
}

// Whether `rest` goes on with " oder " and another quoted action: the
// two are offered side by side, and the page is named once, after both.
bool anotherActionFollows(std::string_view rest) {
    constexpr std::string_view kOr = " oder ";
    if (!rest.starts_with(kOr)) return false;
    rest.remove_prefix(kOr.size());
    if (!rest.starts_with(kOpening)) return false;
    rest.remove_prefix(kOpening.size());
    const std::size_t closing = rest.find(kClosing);
    return closing != std::string_view::npos && actionNamed(rest.substr(0, closing)) != nullptr;
}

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
        const ActionButtons* action = actionNamed(quote);
        words.append(action ? action->on(screen) : quote);
        words.append(kClosing);
        from = closing + kClosing.size();
        if (action && screen == Screen::elsewhere && !anotherActionFollows(sentence.substr(from))) {
            words.append(" im ");
            words.append(kOperationHistoryPage);
        }
    }
    words.append(sentence.substr(from));
    return words;
}

}  // namespace vaderuzuze::own_names
