/*
 * Builds the client program's argument list from a web login, with the session id and PIN added as
 * secret words, and starts that program detached, using its install folder as the current folder.
 */
#include "Wendle/client_launch.h"

#include "platform/process/detached_process.h"
#include "platform/win32/win32_error.h"

std::optional<support::SecretCommand> ClientCommand(const std::string& home, int usbKeyMode, const WebLogin& login) {
  // Modes other than 0, 1 and 2 give no command, and StartClient turns that into
  // ERROR_INVALID_PARAMETER.
  if (usbKeyMode < 0 || usbKeyMode > 2) return std::nullopt;
  support::SecretCommand command;
  command.Add(home + "/bin/" + CLIENT_PROGRAM_NAME);
  command.Add("-d");
  command.Add("-h");
  command.Add(login.server);
  command.Add("-p");
  command.Add(login.port);
  command.Add("-u");
  command.Add(login.user);
  command.Add("-c");
  command.AddSecret(login.password);
  // Mode 0 passes no PIN at all.
  if (usbKeyMode != 0) {
    command.Add(usbKeyMode == 1 ? "-k" : "-o");
    command.AddSecret(login.pin);
  }
  return command;
}

uint32_t StartClient(const std::string& home, int usbKeyMode, const WebLogin& login) {
  const auto command = ClientCommand(home, usbKeyMode, login);
  if (!command) return platform::ERROR_INVALID_PARAMETER;
  return platform::process::StartDetachedProcess(command->Argv(), home, command->Environment());
}
