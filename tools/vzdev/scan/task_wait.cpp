/*
 * Turns the stored exception into the command's failure message; rethrowing it is how its type is
 * reached, and whatever neither handler knows is reported as "unknown error".
 */
#include "task_wait.hpp"

#include <string>

#include "../commands.hpp"
#include "support/error.hpp"

namespace vzdev::task_wait_detail {

void reportFailure(std::string_view context, const std::exception_ptr& error) {
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const support::Error& failure) {
        message = failure.description();
    } catch (const std::exception& failure) {
        message = failure.what();
    } catch (...) {
        message = "unknown error";
    }
    fail(std::string(context) + message);
}

}  // namespace vzdev::task_wait_detail
