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

// One folder or the file name of the path, as it is shown.
struct Part {
    QString text;
    int letters = 0;
    // Kept whatever the room: the file, the last folder, where the path
    // parts from another; and where in it the letters that part it begin.
    bool telling = false;
    qsizetype differsAt = -1;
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
        else path += shortenedKeeping(part.text, part.shownLetters, part.differsAt);
    }
    return path;
}

}  // namespace

qsizetype tellingPlace(const QString& path, const QString& shown, qsizetype at, const QStringList& kindred) {
    const qsizetype start = at > 0 ? shown.lastIndexOf(kSeparator, at - 1) + 1 : 0;
    qsizetype end = shown.indexOf(kSeparator, at);
    if (end < 0) end = shown.size();
    const QString shownPart = shown.mid(start, end - start);
    const qsizetype fromTheEnd = shown.mid(end).count(kSeparator);
    const QStringList names = path.split(kSeparator);
    if (names.size() <= fromTheEnd) return -1;
    const QString& part = names[names.size() - 1 - fromTheEnd];
    qsizetype place = -1;
    for (const QString& other : kindred) {
        const QStringList theirs = other.split(kSeparator);
        if (theirs.size() <= fromTheEnd) continue;
        const QString& their = theirs[theirs.size() - 1 - fromTheEnd];
        if (!same(their, part)) place = std::max(place, commonBeginning(part, their));
    }
    if (place < 0 || place >= part.size()) return -1;
    // Shown whole, the place is where it is, the label's joiners passed
    // over; shortened, where the shown part still holds those letters.
    if (same(shownPart, part)) {
        const qsizetype letters = withoutJoiners(part.left(place)).size();
        qsizetype index = 0;
        for (qsizetype counted = 0; index < shownPart.size() && counted < letters; ++index)
            if (shownPart.at(index) != kJoiner) ++counted;
        return start + index;
    }
    const qsizetype found = shownPart.indexOf(part.mid(place, 3));
    return found < 0 ? -1 : start + found;
}

QString shortenedPath(const QString& path, int letters, const QStringList& kindred) {
    if (letterCount(path) <= letters) return path;
    const QStringList names = path.split(kSeparator);
    // No folders to leave out: the letters that tell it apart stay.
    if (names.size() < 3) return shortenedKeeping(path, letters, tellingPlace(path, path, path.size(), kindred));

    std::vector<Part> parts;
    for (const QString& name : names) {
        const int count = letterCount(name);
        parts.push_back({name, count, false, -1, false, count});
    }
    const std::size_t last = parts.size() - 1;
    // Where the path begins, its last folder and its file.
    parts.front().telling = parts[last - 1].telling = parts[last].telling = true;
    for (const QString& other : kindred) {
        if (same(other, path)) continue;
        const QStringList theirs = other.split(kSeparator);
        std::size_t index = 0;
        while (index < parts.size() && index < static_cast<std::size_t>(theirs.size()) &&
               same(parts[index].text, theirs[static_cast<qsizetype>(index)]))
            ++index;
        if (index >= parts.size()) continue;
        Part& parting = parts[index];
        parting.telling = true;
        if (index < static_cast<std::size_t>(theirs.size()))
            parting.differsAt =
                std::max(parting.differsAt, commonBeginning(parting.text, theirs[static_cast<qsizetype>(index)]));
    }

    // The shared folders first, from the top.
    for (Part& part : parts) {
        if (letterCount(joined(parts)) <= letters) return joined(parts);
        if (!part.telling) part.leftOut = true;
    }
    // Then the parts kept, the longest first, each down to no more than
    // a level: the highest level at which the path fits.
    const auto shownAt = [&parts](int level) {
        for (Part& part : parts) part.shownLetters = std::min(part.letters, level);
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
