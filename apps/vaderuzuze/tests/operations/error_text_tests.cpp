/*
 * Checks which text localizedDescription gives for a failure. A table pairs exceptions with
 * expected texts, and its rows go through the overload taking an exception pointer and, after a
 * rethrow, the one taking a std::exception reference. The project's own errors and errno codes
 * keep a specific text, while the remaining rows must fall back to the unknown-failure text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "coordinator/operations/error_text.hpp"
#include "support/error.hpp"

namespace vaderuzuze {
namespace {

// What follows a German prefix in a status line: never the English what()
// of an exception that is not the project's own.
TEST(LocalizedDescription, OnlyGermanTextsReachTheStatusLine) {
    const std::string unknown(support::unknownFailureDescription());
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string description;
    };
    // EACCES comes under the generic category and ENOSPC under the system category; both must end
    // in the plain errno text, without "open" or the path.
    const Case cases[] = {
        {"own error", std::make_exception_ptr(support::cocoaError(support::CocoaCode::fileNoSuchFile)),
         std::string(support::cocoaDescription(support::CocoaCode::fileNoSuchFile))},
        {"errno", std::make_exception_ptr(std::system_error(EACCES, std::generic_category(), "open")),
         support::errnoDescription(EACCES)},
        {"file system",
         std::make_exception_ptr(std::filesystem::filesystem_error(
             "cannot create directory", "/tmp/x", std::error_code(ENOSPC, std::system_category()))),
         support::errnoDescription(ENOSPC)},
        {"other category", std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)),
         unknown},
        {"standard library", std::make_exception_ptr(std::runtime_error("database disk image is malformed")),
         unknown},
        {"out of memory", std::make_exception_ptr(std::bad_alloc()), unknown},
        {"no exception at all", std::make_exception_ptr(42), unknown},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(localizedDescription(row.error), row.description);
        // The int 42 is no std::exception, so it lands in the empty catch-all and is checked
        // through the pointer overload alone.
        try {
            std::rethrow_exception(row.error);
        } catch (const std::exception& thrown) {
            EXPECT_EQ(localizedDescription(thrown), row.description);
        } catch (...) {
        }
    }
}

}  // namespace
}  // namespace vaderuzuze
