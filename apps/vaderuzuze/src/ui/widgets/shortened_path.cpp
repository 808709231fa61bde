#include "ui/widgets/shortened_path.hpp"

#include <algorithm>
#include <vector>

#include "ui/widgets/quoted_parts.hpp"

namespace vaderuzuze::ui {
namespace {

const QChar kSeparator(QLatin1Char('/'));
const QChar kLeftOut(0x2026);
// What a label puts in to keep a line together; no part of a name.
const QChar kJoiner(0x2060);
// A part is never shortened below a few letters on either side of "…".
constexpr int kShortestPart = 6;

// Where `one` stops beginning as `other` does, a label's joiners passed
// over in both.
qsizetype commonBeginning(const QString& one, const QString& other) {
    qsizetype at = 0;
    qsizetype theirs = 0;
    while (true) {
        while (at < one.size() && one.at(at) == kJoiner) ++at;
        while (theirs < other.size() && other.at(theirs) == kJoiner) ++theirs;
        if (at >= one.size() || theirs >= other.size() || one.at(at) != other.at(theirs)) return at;
        ++at;
        ++theirs;
    }
}

bool same(const QString& one, const QString& other) { return withoutJoiners(one) == withoutJoiners(other); }

// The longest run of letters a shortened part keeps to tell it apart; a
// part whose every shorter run another holds is told by its ends.
constexpr qsizetype kLongestTelling = 16;

// Where in `part` the letters that tell it from `others` (the parts that
// differ from it as far into their paths) begin, and how many QChars they
// take. The place where it parts from the one that shares most of its
// beginning is not enough: where one name holds another ("4711" in
// "14711"), the letters from there on can stand in a third as well, and two
// shortened forms would keep the same letters. So the letters kept hold
// that place and are, as one run, in none of the others, as few as do.
struct Window {
    qsizetype at = -1;
    qsizetype size = 0;
};

Window tellingWindow(const QString& part, const QStringList& others) {
    qsizetype place = -1;
    for (const QString& other : others) place = std::max(place, commonBeginning(part, other));
    if (place < 0 || part.isEmpty()) return {};
    // A part another holds whole is told from it by its ends alone.
    const QString plain = withoutJoiners(part);
    QStringList holders;
    for (const QString& other : others)
        if (const QString theirs = withoutJoiners(other); !theirs.contains(plain)) holders << theirs;
    const qsizetype anchor = std::min(place, part.size() - 1);
    for (qsizetype size = 3; size <= std::min(part.size(), kLongestTelling); ++size)
        for (qsizetype at = std::min(anchor, part.size() - size); at >= std::max<qsizetype>(0, anchor - size + 1);
             --at) {
            const QString run = withoutJoiners(part.mid(at, size));
            const auto holds = [&run](const QString& theirs) { return theirs.contains(run); };
            if (std::none_of(holders.begin(), holders.end(), holds)) return {at, size};
        }
    return {place < part.size() ? place : -1, 3};
}

Telling telling(const QString& part, const Window& window) {
    if (window.at < 0) return {};
    return {window.at, letterCount(part.mid(window.at, window.size))};
}

// One folder or the file name of the path, as it is shown.
struct Part {
    QString text;
    int letters = 0;
    // Kept whatever the room: the file, the last folder, where the path
    // parts from another; and the letters in it that part it.
    bool telling = false;
    Telling differs;
    bool leftOut = false;
    int shownLetters = 0;
};

QString joined(const std::vector<Part>& parts) {
    QString path;
    bool afterLeftOut = false;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        if (part.leftOut && afterLeftOut) continue;
        if (index > 0) path += kSeparator;
        afterLeftOut = part.leftOut;
        if (part.leftOut) path += kLeftOut;
        else if (part.shownLetters >= part.letters) path += part.text;
        else path += shortenedKeeping(part.text, part.shownLetters, part.differs.at, part.differs.letters);
    }
    return path;
}

}  // namespace

Telling tellingPlace(const QString& path, const QString& shown, qsizetype at, const QStringList& kindred) {
    const qsizetype start = at > 0 ? shown.lastIndexOf(kSeparator, at - 1) + 1 : 0;
    qsizetype end = shown.indexOf(kSeparator, at);
    if (end < 0) end = shown.size();
    const QString shownPart = shown.mid(start, end - start);
    const qsizetype fromTheEnd = shown.mid(end).count(kSeparator);
    const QStringList names = path.split(kSeparator);
    if (names.size() <= fromTheEnd) return {};
    const QString& part = names[names.size() - 1 - fromTheEnd];
    QStringList others;
    for (const QString& other : kindred) {
        const QStringList theirs = other.split(kSeparator);
        if (theirs.size() <= fromTheEnd) continue;
        const QString& their = theirs[theirs.size() - 1 - fromTheEnd];
        if (!same(their, part)) others << their;
    }
    const Window window = tellingWindow(part, others);
    if (window.at < 0) return {};
    const int letters = telling(part, window).letters;
    // Shown whole, the place is where it is, the label's joiners passed
    // over; shortened, where the shown part still holds those letters.
    if (same(shownPart, part)) {
        const qsizetype before = withoutJoiners(part.left(window.at)).size();
        qsizetype index = 0;
        for (qsizetype counted = 0; index < shownPart.size() && counted < before; ++index)
            if (shownPart.at(index) != kJoiner) ++counted;
        return {start + index, letters};
    }
    const qsizetype found = shownPart.indexOf(part.mid(window.at, window.size));
    return found < 0 ? Telling{} : Telling{start + found, letters};
}

QString shortenedPath(const QString& path, int letters, const QStringList& kindred) {
    if (letterCount(path) <= letters) return path;
    const QStringList names = path.split(kSeparator);
    // No folders to leave out: the letters that tell it apart stay.
    if (names.size() < 3) {
        const Telling kept = tellingPlace(path, path, path.size(), kindred);
        return shortenedKeeping(path, letters, kept.at, kept.letters);
    }

    std::vector<Part> parts;
    for (const QString& name : names) {
        const int count = letterCount(name);
        parts.push_back({name, count, false, {}, false, count});
    }
    const std::size_t last = parts.size() - 1;
    // Where the path begins, its last folder and its file.
    parts.front().telling = parts[last - 1].telling = parts[last].telling = true;
    // Each part where the path parts from others, and their parts there.
    std::vector<QStringList> parting(parts.size());
    for (const QString& other : kindred) {
        if (same(other, path)) continue;
        const QStringList theirs = other.split(kSeparator);
        std::size_t index = 0;
        while (index < parts.size() && index < static_cast<std::size_t>(theirs.size()) &&
               same(parts[index].text, theirs[static_cast<qsizetype>(index)]))
            ++index;
        if (index >= parts.size()) continue;
        parts[index].telling = true;
        if (index < static_cast<std::size_t>(theirs.size())) parting[index] << theirs[static_cast<qsizetype>(index)];
    }
    for (std::size_t index = 0; index < parts.size(); ++index)
        if (!parting[index].isEmpty())
            parts[index].differs = telling(parts[index].text, tellingWindow(parts[index].text, parting[index]));

    // The shared folders first, from the top.
    for (Part& part : parts) {
        if (letterCount(joined(parts)) <= letters) return joined(parts);
        if (!part.telling) part.leftOut = true;
    }
    // Then the parts kept, the longest first, each down to no more than
    // a level: the highest level at which the path fits.
    // A part never so short that it loses the letters that tell it apart:
    // its ends and those letters between them.
    const auto shownAt = [&parts](int level) {
        for (Part& part : parts) part.shownLetters = std::min(part.letters, std::max(level, part.differs.letters + 2));
        return letterCount(joined(parts));
    };
    int fits = kShortestPart;
    int longer = 0;
    for (const Part& part : parts) longer = std::max(longer, part.letters);
    while (fits < longer) {
        const int level = fits + (longer - fits + 1) / 2;
        if (shownAt(level) <= letters) fits = level;
        else longer = level - 1;
    }
    shownAt(fits);
    return joined(parts);
}

}  // namespace vaderuzuze::ui
