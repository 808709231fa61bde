#pragma once
// The connection checks the application makes: a fresh adapter per check,
// so that no state of an earlier check can colour the next one.
#include "codex_inference/codex_app_server_adapter.hpp"
#include "ui/connections/analysis_connection_view.hpp"

namespace vaderuzuze::ui {

// Each check gets a new adapter made with `prepare`, or with the installed
// agent when none is given.
ConnectionCheckFactory adapterChecks(codex_inference::CodexAppServerAdapter::Prepare prepare = {});

}  // namespace vaderuzuze::ui
