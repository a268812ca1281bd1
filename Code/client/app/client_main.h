// The program around ClientApp, shared by both hosts: start, the host's loop
// while the window runs (SIGTERM and SIGINT ask for Exit), shutdown. The
// caller has blocked the stop signals before any thread started.
#pragma once

#include <functional>

#include "client/app/client_app.h"
#include "platform/ui/ui_host.h"

namespace client {

// 0 (the program's exit code). runLoop runs the host's loop for the started
// application.
int RunMarrowlantern(platform::ui::UiHost& host, const std::function<int(ClientApp&)>& runLoop, int argc,
                     char* argv[], ClientApp::Settings settings = {});

}  // namespace client
