#pragma once
// The German sentence a user sees for an error of filing, renaming or
// import, behind the caller's own prefix. This is the part the inbox needs
// (the renaming failures and one sentence for everything else); the filing
// workflow completes it.
#include <exception>
#include <string>

namespace vaderuzuze {

struct FilingFailureMessage {
    FilingFailureMessage() = delete;
    static std::string describe(const std::exception_ptr& error);
};

}  // namespace vaderuzuze
