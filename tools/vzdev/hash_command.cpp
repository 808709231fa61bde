/*
 * Prints the SHA-256 of one file as JSON, together with the number of bytes read while hashing it;
 * a support::Error ends in its description being passed to fail().
 */
#include <iostream>
#include <string>

#include "commands.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"

namespace vzdev {

int hashCommand(std::span<char* const> arguments) {
    if (arguments.size() != 1) return fail("usage: vzdev hash FILE");
    try {
        auto digest = support::sha256OfFile(pathArgument(arguments[0]).path());
        support::Json output;
        output["sha256"] = digest.hex;
        output["byteCount"] = digest.bytesRead;
        std::cout << support::encodeJson(output) << '\n';
        return 0;
    } catch (const support::Error& error) {
        return fail(error.description());
    }
}

}  // namespace vzdev
