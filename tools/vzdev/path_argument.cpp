/*
 * Turns a command-line path into a standardized FileURL; a trailing slash marks a directory,
 * except in "/" alone.
 */
#include "commands.hpp"

#include "support/paths.hpp"

namespace vzdev {

support::FileURL pathArgument(std::string_view argument) {
    const bool directory = argument.size() > 1 && argument.back() == '/';
    return support::FileURL::fromPath(support::standardizedPath(argument), directory);
}

}  // namespace vzdev
