#pragma once
// The per-user install this updater may replace: the folder R named
// "Vaderuzuze" (~/.local/opt/Vaderuzuze as scripts/install-user makes it)
// with the program at R/bin/vaderuzuze and the marker
// R/share/vaderuzuze/user-install, in a parent folder P the user can write.
// The updater replaces R whole by exchanging it with a new tree in P; it
// never writes into R and never asks for more rights than the user has.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app_updater {

inline constexpr const char* kInstallFolderName = "Vaderuzuze";
inline constexpr const char* kProgramPath = "bin/vaderuzuze";
inline constexpr const char* kMarkerPath = "share/vaderuzuze/user-install";
// Staging folders in P begin with this; whatever is left of one goes at the
// next start.
inline constexpr std::string_view kStagingPrefix = ".Vaderuzuze.update-";

struct InstallRoot {
    std::string root;    // R
    std::string parent;  // P
    std::string program() const { return root + "/" + kProgramPath; }
};

// What the marker says: "version=<version>\nbuild=<build>\n".
struct InstallMarker {
    std::string version;
    std::uint64_t build = 0;
    friend bool operator==(const InstallMarker&, const InstallMarker&) = default;
};

std::string markerText(const InstallMarker& marker);
std::optional<InstallMarker> parseMarker(std::string_view text);
// Reads the marker below `folder` (open on a tree's root) without following
// a link; none when it is missing, no regular file or out of form.
std::optional<InstallMarker> readMarker(int folder);

// The install that runs `executable` (a path or a link such as
// /proc/self/exe), when this copy may replace itself: the program is
// R/bin/vaderuzuze with the marker; R, P and everything in R belong to the
// user; neither group nor others may write R, and the user may write P.
// Throws UpdateError with the reason otherwise.
InstallRoot inspectInstallRoot(const std::string& executable);

}  // namespace app_updater
