// marrowlantern-headless: the client application without a display, its
// boxes and dialogs answered from VQ_UI_SCRIPT (process tests).
#include "client/app/client_main.h"
#include "client/app/command_line.h"
#include "platform/service/stop_signals.h"
#include "platform/ui/headless_host.h"

int main(int argc, char* argv[]) {
  // Before anything else: the secrets out of /proc/PID/cmdline and of the
  // environment the programs we start inherit.
  client::ProgramArguments args(argc, argv);
  platform::service::BlockStopSignals();
  platform::ui::HeadlessHost host;
  return client::RunMarrowlantern(host, [&host](client::ClientApp&) { return host.Run(); }, args.argc(), args.argv());
}
