// The dialogs the tray menu's commands open: each command's template and
// the string entry of its title, and what opens each one.
#pragma once

#include <cstdint>

#include "client/app/client_constants.h"
#include "client/ui/about_dialog.h"
#include "client/ui/change_password_dialog.h"
#include "client/ui/debug_dialog.h"
#include "client/ui/log_dialog.h"
#include "client/ui/network_info_dialog.h"
#include "client/ui/options_dialog.h"

namespace client {

class ClientApp;

struct DialogCommand {
  int command;
  int templateId;
  uint32_t titleString;
};
inline constexpr DialogCommand kDialogCommands[] = {
    {ID_NETWORK_INFORMATION, IDD_NETWORK_INFO, 152},
    {ID_LOG, IDD_LOG, 153},
    {ID_ABOUT, IDD_ABOUT, 151},
    {ID_DEBUG, IDD_DEBUG, 154},
    {ID_OPTION, IDD_OPTIONS, IDS_OPTIONS_CAPTION},
    {ID_CHANGE_PASSWORD, IDD_CHANGE_PASSWORD, 157},
};

// Opens the dialog of one of those templates; nothing for another.
void OpenMenuDialog(ClientApp& app, int templateId);

}  // namespace client
