/*
 * Supplies German texts for Cocoa codes and errno values. Cocoa texts are fixed, and a file name
 * can be inserted after their common opening words. Errno texts come from the C library through a
 * locale object that is opened on first use and never freed; if it cannot be opened, the English
 * text is used. A scope object can replace that locale for all threads while it lives.
 */
#include "support/error_descriptions.hpp"

#include <atomic>
#include <cstring>
#include <locale.h>

#include "support/error.hpp"

namespace support {
namespace {

// The locale whose message catalogue errno texts are read from. A locale
// object of its own, so that neither the process locale nor another
// thread's uselocale changes the language.
constexpr const char* kMessageLocaleName = "de_DE.UTF-8";

// Null if the system does not have the locale; errnoDescription handles that case.
locale_t openLocale(const char* name) { return ::newlocale(LC_ALL_MASK, name, nullptr); }

locale_t germanMessageLocale() {
    // A null result is cached too, so a locale installed later is not noticed until the process
    // restarts.
    static const locale_t german = openLocale(kMessageLocaleName);
    return german;
}

// A flag apart from the pointer, because a null replacement has a meaning: the chosen locale could
// not be opened, and errnoDescription must use the English text rather than go back to the German
// locale.
std::atomic<bool> messageLocaleReplaced{false};
std::atomic<locale_t> replacementMessageLocale{nullptr};

locale_t messageLocale() {
    if (messageLocaleReplaced.load()) return replacementMessageLocale.load();
    return germanMessageLocale();
}

std::string englishErrnoDescription(int errnoValue) {
    // strerrordesc_np does not translate, and it returns null for numbers it does not know.
    if (const char* text = ::strerrordesc_np(errnoValue)) return text;
    return "Unknown error " + std::to_string(errnoValue);
}

// The trailing space is part of the lead, since the quoted name is inserted directly behind it.
constexpr std::string_view kFileLead = "Die Datei ";

}  // namespace

std::string_view cocoaDescription(CocoaCode code) {
    switch (code) {
    case CocoaCode::fileNoSuchFile: return "Die Datei existiert nicht.";
    case CocoaCode::fileReadUnknown: return "Die Datei konnte nicht ge\u00F6ffnet werden.";
    case CocoaCode::fileReadNoPermission:
        return "Die Datei konnte nicht ge\u00F6ffnet werden, da die Zugriffsrechte fehlen.";
    case CocoaCode::fileReadInvalidFileName:
        return "Die Datei konnte nicht ge\u00F6ffnet werden, da der Dateiname ung\u00FCltig ist.";
    case CocoaCode::fileReadCorruptFile:
        return "Die Datei konnte nicht ge\u00F6ffnet werden, da sie nicht im richtigen Format ist.";
    case CocoaCode::fileReadNoSuchFile:
        return "Die Datei konnte nicht ge\u00F6ffnet werden, da sie nicht existiert.";
    case CocoaCode::fileReadUnsupportedScheme:
        return "Die Datei konnte nicht ge\u00F6ffnet werden, da der angegebene URL-Typ nicht "
               "unterst\u00FCtzt wird.";
    case CocoaCode::fileWriteUnknown: return "Die Datei konnte nicht gespeichert werden.";
    case CocoaCode::fileWriteNoPermission:
        return "Die Datei konnte nicht gespeichert werden, da die Zugriffsrechte fehlen.";
    case CocoaCode::fileWriteInvalidFileName:
        return "Die Datei konnte nicht gespeichert werden, da der Dateiname ung\u00FCltig ist.";
    case CocoaCode::fileWriteFileExists:
        return "Die Datei konnte nicht gespeichert werden, da bereits eine Datei mit diesem Namen "
               "existiert.";
    case CocoaCode::fileWriteOutOfSpace:
        return "Die Datei konnte nicht gespeichert werden, da nicht gen\u00FCgend Speicherplatz "
               "verf\u00FCgbar ist.";
    case CocoaCode::fileWriteVolumeReadOnly:
        return "Die Datei konnte nicht gespeichert werden, da der Datentr\u00E4ger schreibgesch\u00FCtzt ist.";
    case CocoaCode::coderReadCorrupt:
        return "Die Daten konnten nicht gelesen werden, da sie nicht im richtigen Format sind.";
    case CocoaCode::coderValueNotFound: return "Die Daten konnten nicht gelesen werden, da sie fehlen.";
    case CocoaCode::coderInvalidValue:
        return "Die Daten konnten nicht geschrieben werden, da sie nicht im richtigen Format sind.";
    }
    // Reached only by a value without a case above. The switch has no default, so compilers can
    // warn about an enumerator that lacks a text.
    return unknownFailureDescription();
}

// With the name a.txt, "Die Datei existiert nicht." becomes "Die Datei „a.txt“ existiert nicht.".
// Texts that open differently, such as those starting with "Die Daten", come back without the
// name.
std::string cocoaDescription(CocoaCode code, std::string_view fileName) {
    std::string description(cocoaDescription(code));
    if (description.starts_with(kFileLead)) {
        std::string named = "\u201E";
        named.append(fileName);
        named.append("\u201C ");
        description.insert(kFileLead.size(), named);
    }
    return description;
}

std::string_view unknownFailureDescription() { return "Der Vorgang konnte nicht abgeschlossen werden."; }

// Returns a copy, because a later strerror_l call may overwrite the buffer behind its result.
std::string errnoDescription(int errnoValue) {
    const locale_t german = messageLocale();
    if (german == nullptr) return englishErrnoDescription(errnoValue);
    // Without the catalogue glibc answers with its English text itself.
    if (const char* text = ::strerror_l(errnoValue, german)) return text;
    return englishErrnoDescription(errnoValue);
}

ScopedErrnoMessageLocale::ScopedErrnoMessageLocale(std::string localeName) {
    // Stored before the flag is set, so a thread that sees the flag also finds the replacement.
    // There is one slot for the whole process, so two scopes must not overlap.
    replacementMessageLocale.store(openLocale(localeName.c_str()));
    messageLocaleReplaced.store(true);
}

ScopedErrnoMessageLocale::~ScopedErrnoMessageLocale() {
    // The flag is cleared before the locale is freed, so that later lookups go to the German
    // locale.
    messageLocaleReplaced.store(false);
    if (locale_t replaced = replacementMessageLocale.exchange(nullptr)) ::freelocale(replaced);
}

}  // namespace support
