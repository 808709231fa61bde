#pragma once
// Where the application keeps its library: "Vaderuzuze" in the user's data
// folder ($XDG_DATA_HOME, by default ~/.local/share).
#include "support/file_url.hpp"

namespace vaderuzuze {

support::FileURL applicationDataFolder();

}  // namespace vaderuzuze
