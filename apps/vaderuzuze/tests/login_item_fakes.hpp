#pragma once
// A login-item service played in memory: a status that a test sets, the
// status each change leaves behind, changes that fail with a given reason,
// and the calls made, in order.
#include <optional>
#include <string>
#include <vector>

#include "launch_at_login/launch_at_login_state.hpp"
#include "launch_at_login/login_item_service.hpp"
#include "support/error.hpp"

namespace vaderuzuze::testing {

class FakeLoginItemService final : public LoginItemService {
public:
    explicit FakeLoginItemService(int initial = kLoginItemNotRegistered) : current(initial) {}

    int status() const override {
        calls.push_back("status");
        return current;
    }
    void registerItem() override {
        calls.push_back("register");
        if (registerFailure) throw *registerFailure;
        current = statusAfterRegister;
    }
    void unregisterItem() override {
        calls.push_back("unregister");
        if (unregisterFailure) throw *unregisterFailure;
        current = statusAfterUnregister;
    }

    // The calls other than status(), in order.
    std::vector<std::string> changes() const {
        std::vector<std::string> made;
        for (const std::string& call : calls)
            if (call != "status") made.push_back(call);
        return made;
    }

    int current;
    int statusAfterRegister = kLoginItemEnabled;
    int statusAfterUnregister = kLoginItemNotRegistered;
    std::optional<support::Error> registerFailure;
    std::optional<support::Error> unregisterFailure;
    mutable std::vector<std::string> calls;
};

// A system error as the real service reports one.
inline support::Error loginItemSystemError(int code, std::string reason) {
    return support::Error(std::string(support::kPOSIXErrorDomain), code, std::move(reason));
}

}  // namespace vaderuzuze::testing
