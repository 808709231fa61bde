#pragma once
// A read error about a folder, in the words the system has for one: "Der
// Ordner „Eingang“ konnte nicht geöffnet werden, da er nicht existiert."
// Code and underlying POSIX error are those of cocoaReadError.
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace support {

Error cocoaFolderReadError(int errnoValue, std::string_view folderName);

// The file error's description turned to a folder, where it speaks of a
// file: "Die Datei „X“ … da sie …" becomes "Der Ordner „X“ … da er …".
std::string cocoaFolderDescription(CocoaCode code, std::string_view folderName);

}  // namespace support
