#pragma once
// The login item of a Linux desktop: an XDG autostart entry,
// "vaderuzuze.desktop" in $XDG_CONFIG_HOME/autostart. The session starts
// what it finds there; nothing asks the user to allow an entry, so the
// statuses "requires approval" and "not found" never occur.
#include <string>

#include "launch_at_login/login_item_service.hpp"

namespace vaderuzuze {

class XdgAutostartLoginItem final : public LoginItemService {
public:
    static constexpr const char* kEntryName = "vaderuzuze.desktop";

    // The entry for the program at `executable` in the folder `autostart`.
    XdgAutostartLoginItem(std::string autostart, std::string executable);

    // The entry of the running program in the user's autostart folder:
    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that is unset
    // or not absolute, read when this is called.
    static XdgAutostartLoginItem forThisProcess();

    const std::string& entryPath() const noexcept { return entry_; }
    const std::string& executable() const noexcept { return executable_; }

    // Enabled while the entry is an application that starts this program
    // and is not hidden; not registered otherwise.
    int status() const override;
    // Writes the entry whole: a temporary file synced and renamed over the
    // old one, in a folder made private to the user when it is new.
    void registerItem() override;
    // Removes the entry; an entry that is not there is removed already.
    void unregisterItem() override;

private:
    std::string folder_;
    std::string entry_;
    std::string executable_;
};

}  // namespace vaderuzuze
