#pragma once
// The system's registration of the application as something to start when
// the user logs in.
namespace vaderuzuze {

class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    // One of the numbered statuses of launch_at_login_state.hpp; never fails.
    virtual int status() const = 0;
    // Each throws support::Error, its description the system's reason in
    // English, when the change could not be made.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

}  // namespace vaderuzuze
