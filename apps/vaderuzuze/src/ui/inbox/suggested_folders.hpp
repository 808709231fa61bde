#pragma once
// The folders the window suggests as starting places for an inbox folder,
// below the user's home folder. They are suggestions only: none is tested
// for existence or created.
#include "support/file_url.hpp"

namespace vaderuzuze::ui {

support::FileURL downloadsSuggestion();
support::FileURL nasSyncSuggestion();

}  // namespace vaderuzuze::ui
