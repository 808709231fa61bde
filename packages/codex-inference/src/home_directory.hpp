#pragma once
// The current user's home folder, as the program's own environment names it.
#include <string>

namespace codex_inference {

// $HOME when it is set and absolute, else the user database's entry for
// the real user; empty when neither is known.
std::string homeDirectory();

}  // namespace codex_inference
