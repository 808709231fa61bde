#pragma once
// What the archive discovery reads from names alone, without the disk: the
// year and provider of an invoice's file name (as the naming scheme writes
// it: "2024-03-05 - GitHub - Copilot.pdf"), provider families, folder
// keywords, the years a folder's path names, and the order of paths.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vaderuzuze::archive_names {

// The comparison key of a name: lower case (locale-independent full
// mapping), then only its letters, marks and digits: "GitHub, Inc." gives
// "githubinc".
std::string normalized(std::string_view text);

// The first four characters of a leading date YYYY-MM-DD of the name's stem
// (month and day are not checked); none without such a date.
std::optional<std::string> year(std::string_view fileName);
// The normalized text after the first " - " of a stem that begins with a
// date; none without a date or without a " - ".
std::optional<std::string> provider(std::string_view fileName);
// The family a provider belongs to: the aliases of one maker share one;
// every other provider is its own.
std::string providerFamily(const std::string& provider);

// Whether a folder's name marks an invoice archive ("Rechnungen 2024",
// "Kassenbelege", "Invoices").
bool looksLikeArchive(std::string_view folderName);

// The years 1900-2099 written in the folder's path from the name of the
// deepest document root containing it downwards (the whole path when none
// contains it). Paths are absolute and dot-free.
std::set<std::string> yearTokens(const std::string& folder, const std::vector<std::string>& documentRoots);

// Sorts paths ascending by Unicode scalar values, canonically equivalent
// texts counting as equal (the decomposed and the precomposed "Ä" sort
// alike); equal ones keep their order.
void sortInPathOrder(std::vector<std::string>& paths);

}  // namespace vaderuzuze::archive_names
