// Marrowlantern with its Qt windows and tray.
#include "client/app/client_main.h"
#include "client/app/command_line.h"
#include "platform/service/stop_signals.h"
#include "platform/ui/qt/qt_host.h"

int main(int argc, char* argv[]) {
  // Before anything else: the secrets out of /proc/PID/cmdline and of the
  // environment the programs we start inherit.
  client::ProgramArguments args(argc, argv);
  // Before Qt or anything else starts a thread.
  platform::service::BlockStopSignals();
  // The host makes its QApplication from the program's path alone: Qt takes
  // options such as "-reverse" out of the argv it is given, and a password
  // may be one.
  platform::ui::QtHost host;
  return client::RunMarrowlantern(host, [&host](client::ClientApp&) { return host.Run(); }, args.argc(), args.argv());
}
