/*
 * Builds the control tables of the three login dialogs and of the Login Mode dialog from small
 * helpers, each of which places one control on a grid row and column. Each template is a
 * function-local static, so it is built on the first call and the same object is returned after
 * that. LoginTemplateOfMode maps a login mode to one of the three login tables, and
 * IsLoginTemplate tells whether a template id is one of them.
 */
#include "client/ui/login_templates.h"

#include "platform/ui/win32_ui.h"

using namespace platform::ui;

namespace client {
namespace {

// Picture at the side, a label and its field a row, the buttons below.
ControlSpec Picture(int rows) {
  // The picture spans every row, so it stands beside each label row and the button row; each
  // template passes its own row count, e.g. 6 for the password table, whose rows run from 0 to 5.
  return {.kind = ControlKind::Picture, .row = 0, .col = 0, .rowSpan = rows, .pictureId = IDB_LOGIN};
}
// Labels carry no id and sit in column 1, between the picture and the fields.
ControlSpec Label(int row) { return {.kind = ControlKind::Label, .row = row, .col = 1}; }
// A field spans columns 2 to 4, the three columns that Mode, OK and Cancel take in the button row;
// style adds number or password entry.
ControlSpec Field(int id, int row, uint32_t style = 0) {
  return {.id = id, .kind = ControlKind::Edit, .row = row, .col = 2, .colSpan = 3, .style = style};
}
// The saved-connection combo always takes row 0 and is editable, so an alias can be typed as well
// as picked.
ControlSpec Saved() {
  return {.id = IDC_LOGIN_SAVED, .kind = ControlKind::Combo, .row = 0, .col = 2, .colSpan = 3,
          .style = kEditableCombo};
}
// Each button takes a single column of its row.
ControlSpec Button(int id, int row, int col, uint32_t style = 0) {
  return {.id = id, .kind = ControlKind::Button, .row = row, .col = col, .style = style};
}

}  // namespace

// Only this table has the test button, in column 1 of the button row, to the left of Mode.
const DialogTemplate& LoginPasswordTemplate() {
  static const DialogTemplate templ(IDD_LOGIN_PASSWORD,
                                    {
                                        Picture(6),
                                        Label(0), Saved(),
                                        Label(1), Field(IDC_LOGIN_SERVER, 1),
                                        Label(2), Field(IDC_LOGIN_PORT, 2, kNumber),
                                        Label(3), Field(IDC_LOGIN_USER, 3),
                                        Label(4), Field(IDC_LOGIN_PASSWORD, 4, kPassword),
                                        Button(IDC_LOGIN_MODE, 5, 2),
                                        Button(IDOK, 5, 3, kDefaultButton),
                                        Button(IDC_LOGIN_CANCEL, 5, 4),
                                        Button(IDC_LOGIN_TEST, 5, 1),
                                    },
                                    true);
  return templ;
}

// Adds the PIN field in row 5 below the password, which moves the buttons down to row 6 and the
// picture's span to 7.
const DialogTemplate& LoginUsbKeyTemplate() {
  static const DialogTemplate templ(IDD_LOGIN_USB_KEY,
                                    {
                                        Picture(7),
                                        Label(0), Saved(),
                                        Label(1), Field(IDC_LOGIN_SERVER, 1),
                                        Label(2), Field(IDC_LOGIN_PORT, 2, kNumber),
                                        Label(3), Field(IDC_LOGIN_USER, 3),
                                        Label(4), Field(IDC_LOGIN_PASSWORD, 4, kPassword),
                                        Label(5), Field(IDC_LOGIN_PIN, 5, kPassword),
                                        Button(IDC_LOGIN_MODE, 6, 2),
                                        Button(IDOK, 6, 3, kDefaultButton),
                                        Button(IDC_LOGIN_CANCEL, 6, 4),
                                    },
                                    true);
  return templ;
}

// No user or password rows: the PIN follows the port in row 3, the buttons take row 4, and the
// picture spans 5 rows.
const DialogTemplate& LoginUsbKeyOnlyTemplate() {
  static const DialogTemplate templ(IDD_LOGIN_USB_KEY_ONLY,
                                    {
                                        Picture(5),
                                        Label(0), Saved(),
                                        Label(1), Field(IDC_LOGIN_SERVER, 1),
                                        Label(2), Field(IDC_LOGIN_PORT, 2, kNumber),
                                        Label(3), Field(IDC_LOGIN_PIN, 3, kPassword),
                                        Button(IDC_LOGIN_MODE, 4, 2),
                                        Button(IDOK, 4, 3, kDefaultButton),
                                        Button(IDC_LOGIN_CANCEL, 4, 4),
                                    },
                                    true);
  return templ;
}

// kGroupStart on the first radio starts the group that the three mode radios share; certificate
// selection, OK and Cancel share row 3.
const DialogTemplate& LoginModeTemplate() {
  static const DialogTemplate templ(
      IDD_LOGIN_MODE,
      {
          {.id = IDC_MODE_PASSWORD, .kind = ControlKind::Radio, .row = 0, .col = 0, .colSpan = 3,
           .style = kGroupStart},
          {.id = IDC_MODE_USB_KEY, .kind = ControlKind::Radio, .row = 1, .col = 0, .colSpan = 3},
          {.id = IDC_MODE_USB_KEY_ONLY, .kind = ControlKind::Radio, .row = 2, .col = 0, .colSpan = 3},
          {.id = IDC_MODE_SELECT_CERT, .kind = ControlKind::Button, .row = 3, .col = 0},
          {.id = IDOK, .kind = ControlKind::Button, .row = 3, .col = 1, .style = kDefaultButton},
          {.id = IDCANCEL, .kind = ControlKind::Button, .row = 3, .col = 2},
      },
      true);
  return templ;
}

// Mode 1 gives 139 and mode 2 gives 115; 0, 3 and any other value, negative ones included, fall to
// the password table 111.
const DialogTemplate& LoginTemplateOfMode(int mode) {
  switch (mode) {
    case 1: return LoginUsbKeyTemplate();
    case 2: return LoginUsbKeyOnlyTemplate();
    default: return LoginPasswordTemplate();
  }
}

// True only for 111, 139 and 115; the Login Mode dialog 140 is not a login template.
bool IsLoginTemplate(int templateId) {
  return templateId == IDD_LOGIN_PASSWORD || templateId == IDD_LOGIN_USB_KEY ||
         templateId == IDD_LOGIN_USB_KEY_ONLY;
}

}  // namespace client
