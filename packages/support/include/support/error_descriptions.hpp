#pragma once
// The words in which a platform error reaches the user. The application
// speaks German whatever the process locale is: file errors have a German
// table of their own, and errno texts come from glibc's German message
// catalogue. Where that catalogue cannot be had (Debian's libc-l10n or the
// de_DE.UTF-8 locale missing), errno texts stay glibc's English ones.
#include <string>
#include <string_view>

namespace support {

enum class CocoaCode : int;

// The German description of a file error ("Die Datei konnte nicht geöffnet
// werden, da sie nicht existiert.").
std::string_view cocoaDescription(CocoaCode code);

// The same, naming the file where the sentence speaks of one:
// "Die Datei „Belege“ konnte nicht geöffnet werden, da ...".
std::string cocoaDescription(CocoaCode code, std::string_view fileName);

// What any failure without a description of its own reads as.
std::string_view unknownFailureDescription();

// The text of an errno value: German from glibc's catalogue, English when
// the catalogue is missing. Never depends on the process locale.
std::string errnoDescription(int errnoValue);

// Test seam: for its lifetime, errno texts are looked up in the locale
// `localeName` instead of de_DE.UTF-8; a locale that does not exist stands
// for a system without the German catalogue. Not for use while other
// threads describe errors.
class ScopedErrnoMessageLocale {
public:
    explicit ScopedErrnoMessageLocale(std::string localeName);
    ~ScopedErrnoMessageLocale();
    ScopedErrnoMessageLocale(const ScopedErrnoMessageLocale&) = delete;
    ScopedErrnoMessageLocale& operator=(const ScopedErrnoMessageLocale&) = delete;
};

}  // namespace support
