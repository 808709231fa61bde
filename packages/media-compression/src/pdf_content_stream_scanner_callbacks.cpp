// The scanner's operator table. Every handler but the empty ones passes the
// operator event gate; operands are popped last-first, as the stack gives
// them. Operators not listed (text, colour, shading, marked content...) are
// skipped by the operator scanner and count nothing.
#include <array>
#include <optional>

#include "media_compression/pdf_content_stream_scanner.hpp"

namespace media_compression::PDFContentStreamScannerCallbacks {
namespace {

// The cast is unchecked, so whoever runs the operator table must pass a
// PDFContentStreamScannerState as `info`.
PDFContentStreamScannerState& stateOf(void* info) { return *static_cast<PDFContentStreamScannerState*>(info); }

// `count` numbers in operand order, or absent when fewer are on the stack.
template <std::size_t count>
std::optional<std::array<double, count>> popNumbers(PDFContentOperatorScanner& scanner) {
    std::array<double, count> numbers{};
    // The test comes before the decrement, so the slots are filled from count - 1 down to 0. For
    // "1 0 0 1 20 30 cm" the first pop puts 30 in numbers[5] and the last puts 1 in numbers[0].
    for (std::size_t index = count; index-- > 0;) {
        const auto number = scanner.popNumber();
        // Numbers already popped are not put back; the handlers answer an absent result with
        // refuseOperands().
        if (!number) return std::nullopt;
        numbers[index] = *number;
    }
    return numbers;
}

void saveState(PDFContentOperatorScanner&, void* info) {
    auto& state = stateOf(info);
    if (state.admitsEvent()) state.pushGraphicsState();
}

void restoreState(PDFContentOperatorScanner&, void* info) {
    auto& state = stateOf(info);
    if (state.admitsEvent()) state.popGraphicsState();
}

void concatenateMatrix(PDFContentOperatorScanner& scanner, void* info) {
    auto& state = stateOf(info);
    // Operands are popped before the gate is asked, so a short stack is refused without asking
    // admitsEvent().
    const auto numbers = popNumbers<6>(scanner);
    if (!numbers) return state.refuseOperands();
    const auto& n = *numbers;
    if (state.admitsEvent()) state.concatenate({n[0], n[1], n[2], n[3], n[4], n[5]});
}

void rectangle(PDFContentOperatorScanner& scanner, void* info) {
    auto& state = stateOf(info);
    const auto numbers = popNumbers<4>(scanner);
    if (!numbers) return state.refuseOperands();
    const auto& n = *numbers;
    if (state.admitsEvent()) state.appendRectangle({n[0], n[1], n[2], n[3]});
}

// m, l (one point), v, y (two) and c (three): each point is an event.
template <std::size_t points>
void pathPoints(PDFContentOperatorScanner& scanner, void* info) {
    auto& state = stateOf(info);
    const auto numbers = popNumbers<points * 2>(scanner);
    if (!numbers) return state.refuseOperands();
    // The gate is asked once for each point, so one "c" asks three times. Point 2 of that curve
    // takes numbers 4 and 5. A refused point is not appended, but the loop still asks for the
    // points after it.
    for (std::size_t point = 0; point < points; ++point)
        if (state.admitsEvent()) state.appendPoint({(*numbers)[point * 2], (*numbers)[point * 2 + 1]});
}

void paint(PDFContentOperatorScanner&, void* info) {
    auto& state = stateOf(info);
    if (state.admitsEvent()) state.paintPath();
}

void endPath(PDFContentOperatorScanner&, void* info) {
    auto& state = stateOf(info);
    // The gate stands first in the condition, so it is asked even when there is no frame and the
    // path is left alone.
    if (state.admitsEvent() && !state.frames.empty()) state.finishPath();
}

void clip(PDFContentOperatorScanner&, void* info) {
    auto& state = stateOf(info);
    if (state.admitsEvent()) state.markClippingPath();
}

void drawObject(PDFContentOperatorScanner& scanner, void* info) {
    auto& state = stateOf(info);
    const auto name = scanner.popName();
    if (!name) return state.refuseOperands();
    if (state.admitsEvent()) state.drawXObject(*name);
}

void beginInlineImage(PDFContentOperatorScanner&, void* info) {
    auto& state = stateOf(info);
    if (state.admitsEvent()) state.markInlineImage();
}

// Neither pops operands nor asks the gate, so the state stays as it was.
void nothing(PDFContentOperatorScanner&, void*) {}

}  // namespace

std::optional<PDFContentOperatorTable> makeOperatorTable() {
    PDFContentOperatorTable table;
    table.set("q", saveState);
    table.set("Q", restoreState);
    table.set("cm", concatenateMatrix);
    table.set("re", rectangle);
    table.set("m", pathPoints<1>);
    table.set("l", pathPoints<1>);
    table.set("c", pathPoints<3>);
    table.set("v", pathPoints<2>);
    table.set("y", pathPoints<2>);
    // All painting operators share one handler, so the state is not told whether a path was
    // stroked, filled or closed, or by which fill rule.
    for (const char* painting : {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*"}) table.set(painting, paint);
    table.set("n", endPath);
    table.set("W", clip);
    // Both clipping operators only mark the path; the even-odd rule of "W*" is not passed on.
    table.set("W*", clip);
    table.set("Do", drawObject);
    table.set("BI", beginInlineImage);
    for (const char* silent : {"EI", "Tj", "TJ", "'", "\""}) table.set(silent, nothing);
    return table;
}

}  // namespace media_compression::PDFContentStreamScannerCallbacks
