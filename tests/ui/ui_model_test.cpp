/*
 * Exercises the UI model that sits under every host. DialogTemplate builds a control table: it
 * gives free ids to unnamed controls and refuses duplicate ids. DialogModel keeps per-control
 * state such as limited text, flags, selections, items, radio groups, tree items and progress.
 * MenuModel reports each real change to its observer, UiScript parses scripted answers that are
 * each used once, and the JSON helpers escape log text. Every test builds its own template and
 * model, so no state carries between tests.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/control_spec.h"
#include "platform/ui/dialog_model.h"
#include "platform/ui/menu_model.h"
#include "platform/ui/ui_log.h"
#include "platform/ui/ui_script.h"
#include "platform/ui/win32_ui.h"

namespace platform::ui {
namespace {

// Used where a limit would otherwise end between the two units of this character.
const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units

// Holds one control of each kind, with ids 1 to 13 so the tests can pick a kind by number: 1 edit,
// 7 editable combo, 8 list box, 9 list view, 10 tree, 11 tab strip, 12 picture, 13 progress bar.
// The label has no id, so it gets the first free id.
DialogTemplate OneOfEach() {
  return DialogTemplate(50, {
                                {.kind = ControlKind::Label},
                                {.id = 1, .kind = ControlKind::Edit},
                                {.id = 2, .kind = ControlKind::Button},
                                {.id = 3, .kind = ControlKind::CheckBox},
                                {.id = 4, .kind = ControlKind::Radio},
                                {.id = 5, .kind = ControlKind::GroupBox},
                                {.id = 6, .kind = ControlKind::Frame},
                                {.id = 7, .kind = ControlKind::Combo, .style = kEditableCombo},
                                {.id = 8, .kind = ControlKind::ListBox},
                                {.id = 9, .kind = ControlKind::ListView},
                                {.id = 10, .kind = ControlKind::TreeView},
                                {.id = 11, .kind = ControlKind::TabStrip},
                                {.id = 12, .kind = ControlKind::Picture},
                                {.id = 13, .kind = ControlKind::ProgressBar},
                            });
}

TEST(ControlTableTest, ControlsWithoutIdsGetFreeIdsFrom60000InTableOrder) {
  // Trace: the first label gets 60000, 60001 is already taken by the edit, so the second label
  // gets 60002 and the group box 60003. Given ids are skipped, not renumbered.
  DialogTemplate t(7, {
                          {.kind = ControlKind::Label},
                          {.id = 60001, .kind = ControlKind::Edit},
                          {.kind = ControlKind::Label},
                          {.kind = ControlKind::GroupBox},
                      });
  std::vector<int> ids;
  for (const ControlSpec& c : t.controls) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<int>{60000, 60001, 60002, 60003}));
  // Both expected values fit template id × 1000000 + control id.
  EXPECT_EQ(StringEntryId(7, 60002), 7060002u);
  EXPECT_EQ(StringEntryId(145, 0), 145000000u);
}

TEST(ControlTableTest, AnIdGivenTwiceIsRefused) {
  // The throw comes from the constructor, so no template can ever hold two controls with the same
  // id.
  EXPECT_THROW(DialogTemplate(7, {{.id = 3, .kind = ControlKind::Edit}, {.id = 3, .kind = ControlKind::Button}}),
               std::invalid_argument);
}

// Text limits count UTF-16 units and never end between the two units of a
// surrogate pair, for every kind that takes one.
TEST(DialogModelTest, LimitedTextIsCutOnlyBetweenCharacters) {
  // The limit is in UTF-16 units; kept is what must remain after the cut.
  struct Case {
    std::string text;
    size_t limit;
    std::string kept;
  };
  // Trace of the first case: "ab" plus the pair is four units, and a limit of 3 would fall inside
  // the pair, so only "ab" stays.
  const std::vector<Case> cases = {
      {"ab" + kSmile, 3, "ab"},          // the pair would straddle the limit
      {"ab" + kSmile, 4, "ab" + kSmile},
      {"a" + kSmile + "b", 2, "a"},
      {kSmile + kSmile, 3, kSmile},
      {"\xE4\xB8\xAD\xE6\x96\x87", 1, "\xE4\xB8\xAD"},  // one unit per Chinese character
      {"plain", 0, "plain"},              // 0: no limit
  };
  const DialogTemplate t = OneOfEach();
  // These are the plain edit and the editable combo, the two kinds here that accept a limit.
  for (int id : {1, 7}) {
    for (const Case& c : cases) {
      // A fresh model for each case, so no earlier limit or text carries over.
      DialogModel m(t);
      ASSERT_TRUE(m.SetLimit(id, c.limit));
      ASSERT_TRUE(m.SetText(id, c.text));
      EXPECT_EQ(m.Text(id), c.kept) << "control " << id << " limit " << c.limit;
      // A limit set later cuts what is there the same way.
      DialogModel later(t);
      // The order is reversed here: text first, then limit. Only the final text is checked, not
      // the return values.
      later.SetText(id, c.text);
      later.SetLimit(id, c.limit);
      EXPECT_EQ(later.Text(id), c.kept) << "control " << id << " limit " << c.limit << " set later";
    }
  }
  DialogModel m(t);
  EXPECT_FALSE(m.SetLimit(2, 3)) << "a button takes no limit";
}

// A limit counted by a measure of its own (here UTF-8 bytes, as a field
// sent as narrow text counts them) keeps the longest start that fits,
// ending between characters.
TEST(DialogModelTest, LimitsByAMeasureCutBetweenCharacters) {
  const DialogTemplate t = OneOfEach();
  // This measure counts UTF-8 bytes through size(). It is passed as SetLimit's third argument in
  // place of the default UTF-16 count.
  const TextMeasure bytes = [](std::string_view text) { return text.size(); };
  // Trace of the four-byte cases: with a limit of 4 the whole character fits and "x" is dropped;
  // with a limit of 3 not even one character fits, so the text becomes empty.
  const struct {
    size_t limit;
    std::string text;
    std::string kept;
  } cases[] = {
      {5, "abcdef", "abcde"},
      {5, "abcde", "abcde"},
      {5, "ab\xc3\xa9\xc3\xa9", "ab\xc3\xa9"},       // é é: the second would end at byte 7
      {4, "\xf0\x9f\x94\x91x", "\xf0\x9f\x94\x91"},  // a four-byte character whole
      {3, "\xf0\x9f\x94\x91", ""},
      {0, "no limit", "no limit"},
  };
  for (const auto& c : cases) {
    DialogModel m(t);
    ASSERT_TRUE(m.SetLimit(1, c.limit, bytes));
    ASSERT_TRUE(m.SetText(1, c.text));
    EXPECT_EQ(m.Text(1), c.kept) << c.limit << " " << c.text;
    DialogModel later(t);
    later.SetText(1, c.text);
    later.SetLimit(1, c.limit, bytes);
    EXPECT_EQ(later.Text(1), c.kept) << c.limit << " " << c.text << " set later";
  }
}

// Controls start enabled. Every kind, including labels, pictures and progress bars, stores text
// and the enabled and visible flags.
TEST(DialogModelTest, EveryKindKeepsTextEnabledAndVisible) {
  const DialogTemplate t = OneOfEach();
  DialogModel m(t);
  for (const ControlSpec& c : t.controls) {
    EXPECT_TRUE(m.SetText(c.id, "t" + std::to_string(c.id)));
    EXPECT_EQ(m.Text(c.id), "t" + std::to_string(c.id));
    EXPECT_TRUE(m.IsEnabled(c.id));
    EXPECT_TRUE(m.Enable(c.id, false));
    EXPECT_FALSE(m.IsEnabled(c.id));
    EXPECT_TRUE(m.SetVisible(c.id, false));
    EXPECT_FALSE(m.IsVisible(c.id));
  }
  // An unknown id refuses the write and reads back as empty text.
  EXPECT_FALSE(m.SetText(999, "x"));
  EXPECT_EQ(m.Text(999), "");
}

TEST(DialogModelTest, OnlyAMultiLineEditScrollsByLines) {
  const DialogTemplate multi(51, {{.id = 1, .kind = ControlKind::Edit, .style = kMultiLine | kReadOnly}});
  DialogModel m(multi);
  // lastScroll holds only the latest request, while scrolledLines adds them all up: 250 - 3 = 247.
  EXPECT_TRUE(m.ScrollLines(1, 250));
  EXPECT_TRUE(m.ScrollLines(1, -3));
  EXPECT_EQ(m.State(1)->lastScroll, -3);
  EXPECT_EQ(m.State(1)->scrolledLines, 247);
  const DialogTemplate t = OneOfEach();
  DialogModel single(t);
  // A single-line edit, a button, a combo and an unknown id all refuse to scroll.
  for (int id : {1, 2, 7, 999}) EXPECT_FALSE(single.ScrollLines(id, 1)) << id;
}

// Selections of every kind that has them: out of range means none (-1).
TEST(DialogModelTest, SelectionOutOfRangeSelectsNothing) {
  const DialogTemplate t = OneOfEach();
  // The combo, list box, list view and tab strip take selections. The list view gets single-column
  // rows through AddRow; the others get items.
  for (int id : {7, 8, 9, 11}) {
    DialogModel m(t);
    for (const char* text : {"a", "b", "c"}) {
      if (id == 9)
        m.AddRow(id, {text});
      else
        m.AddItem(id, text);
    }
    // With three items, only 0 to 2 are kept, and 3, 100 and -5 all become -1. SetSelection still
    // returns true, because the control kind takes a selection.
    for (auto [index, expected] : std::vector<std::pair<int, int>>{{1, 1}, {3, -1}, {2, 2}, {-5, -1}, {0, 0}, {100, -1}}) {
      EXPECT_TRUE(m.SetSelection(id, index));
      EXPECT_EQ(m.Selection(id), expected) << "control " << id << " index " << index;
    }
  }
  DialogModel m(t);
  // The edit, button, check box, tree and progress bar refuse. A tree selects through
  // SelectTreeItem instead.
  for (int id : {1, 2, 3, 10, 13}) EXPECT_FALSE(m.SetSelection(id, 0)) << "control " << id;
}

TEST(DialogModelTest, ComboTextFollowsItsSelection) {
  const DialogTemplate t = OneOfEach();
  DialogModel m(t);
  // The third argument is the item's data, read back through ItemData.
  m.AddItem(7, "office", 11);
  m.AddItem(7, "home", 22);
  m.SetSelection(7, 1);
  EXPECT_EQ(m.Text(7), "home");
  EXPECT_EQ(m.ItemData(7, 1), 22u);
  // An index past the end clears the selection, and the combo's text with it.
  m.SetSelection(7, 5);
  EXPECT_EQ(m.Text(7), "");
  EXPECT_EQ(m.FindItem(7, "office"), 0);
  // FindItem matches the exact text, case included.
  EXPECT_EQ(m.FindItem(7, "Office"), -1);
}

TEST(DialogModelTest, SelectionFollowsItsItemThroughInsertAndDelete) {
  const DialogTemplate t = OneOfEach();
  DialogModel m(t);
  // Trace: a b c d with "c" at index 2. Inserting z at 0 moves "c" to 3, and deleting "a" moves it
  // back to 2. Deleting "c" leaves z b d, so "end" is appended at index 3 and index 4 does not
  // exist.
  for (const char* text : {"a", "b", "c", "d"}) m.AddItem(8, text);
  m.SetSelection(8, 2);  // "c"
  m.InsertItem(8, 0, "z");
  EXPECT_EQ(m.ItemText(8, m.Selection(8)), "c");
  m.DeleteItem(8, 1);  // "a"
  EXPECT_EQ(m.ItemText(8, m.Selection(8)), "c");
  m.DeleteItem(8, m.Selection(8));
  EXPECT_EQ(m.Selection(8), -1);
  EXPECT_EQ(m.InsertItem(8, 99, "end"), 3) << "an index past the end appends";
  EXPECT_FALSE(m.DeleteItem(8, 4));
  m.SetSelection(8, 0);
  m.ClearItems(8);
  EXPECT_EQ(m.Selection(8), -1);
  EXPECT_EQ(m.ItemCount(8), 0);
}

TEST(DialogModelTest, CallsOfTheWrongKindChangeNothing) {
  const DialogTemplate t = OneOfEach();
  // Each refusal uses the call's own failure value: -1 for an index, false for a flag, 0 for a
  // tree handle.
  DialogModel m(t);
  EXPECT_EQ(m.AddItem(1, "x"), -1) << "an edit has no items";
  EXPECT_FALSE(m.Check(2, true)) << "a push button is not checked";
  EXPECT_EQ(m.AddRow(8, {"x"}), -1) << "a list box has no rows";
  EXPECT_EQ(m.InsertTreeItem(9, kTreeRoot, "x"), 0u) << "a list view has no tree";
  EXPECT_FALSE(m.SetProgress(12, 5));
  EXPECT_FALSE(m.SetFocus(999));
}

TEST(DialogModelTest, CheckingARadioClearsOnlyItsOwnGroup) {
  // kGroupStart opens a group, so 1 to 3 form one group and 4 to 5 the next. Label 6 ends the
  // second group, so 7 is in none of them, and check box 8 is never grouped.
  DialogTemplate t(51, {
                           {.id = 1, .kind = ControlKind::Radio, .style = kGroupStart},
                           {.id = 2, .kind = ControlKind::Radio},
                           {.id = 3, .kind = ControlKind::Radio},
                           {.id = 4, .kind = ControlKind::Radio, .style = kGroupStart},
                           {.id = 5, .kind = ControlKind::Radio},
                           {.id = 6, .kind = ControlKind::Label},
                           {.id = 7, .kind = ControlKind::Radio},
                           {.id = 8, .kind = ControlKind::CheckBox},
                       });
  DialogModel m(t);
  m.Check(1, true);
  m.Check(4, true);
  m.Check(7, true);
  m.Check(8, true);
  m.Check(3, true);
  EXPECT_FALSE(m.IsChecked(1));
  EXPECT_TRUE(m.IsChecked(3));
  EXPECT_TRUE(m.IsChecked(4)) << "another group";
  m.Check(5, true);
  EXPECT_FALSE(m.IsChecked(4));
  EXPECT_TRUE(m.IsChecked(3));
  EXPECT_TRUE(m.IsChecked(7)) << "a label ends the group";
  EXPECT_TRUE(m.IsChecked(8));
  m.Check(3, false);
  EXPECT_FALSE(m.IsChecked(3)) << "a group may have none checked";
}

TEST(DialogModelTest, TreeItemsGoWithTheirParent) {
  const DialogTemplate t = OneOfEach();
  DialogModel m(t);
  // kTreeRoot is the parent for top-level items. An unknown parent yields 0, the same value
  // TreeSelection gives when nothing is selected.
  const TreeHandle root = m.InsertTreeItem(10, kTreeRoot, "Options");
  const TreeHandle general = m.InsertTreeItem(10, root, "General");
  const TreeHandle saved = m.InsertTreeItem(10, root, "Saved Connection");
  const TreeHandle office = m.InsertTreeItem(10, saved, "office", 42);
  EXPECT_EQ(m.InsertTreeItem(10, 999, "orphan"), 0u);
  // Children come back in insertion order.
  EXPECT_EQ(m.TreeChildren(10, root), (std::vector<TreeHandle>{general, saved}));
  EXPECT_EQ(m.TreeItemData(10, office), 42u);
  m.SelectTreeItem(10, office);
  EXPECT_EQ(m.TreeSelection(10), office);
  // Deleting "saved" also removes its child "office", which clears the selection pointing at it.
  m.DeleteTreeItem(10, saved);
  EXPECT_EQ(m.TreeSelection(10), 0u) << "the selected item went with its parent";
  EXPECT_FALSE(m.HasTreeItem(10, office));
  EXPECT_EQ(m.TreeChildren(10, root), (std::vector<TreeHandle>{general}));
  m.SelectTreeItem(10, office);
  EXPECT_EQ(m.TreeSelection(10), 0u) << "a deleted handle selects nothing";
  const TreeHandle again = m.InsertTreeItem(10, root, "again");
  EXPECT_NE(again, office) << "handles are not reused";
}

TEST(DialogModelTest, ProgressStaysInItsRange) {
  const DialogTemplate t = OneOfEach();
  DialogModel m(t);
  // The default range is 0 to 100, judging by the clamps: 150 becomes 100 and -3 becomes 0.
  m.SetProgress(13, 150);
  EXPECT_EQ(m.Progress(13), 100);
  m.SetProgress(13, -3);
  EXPECT_EQ(m.Progress(13), 0);
  m.SetProgress(13, 80);
  // Narrowing the range clamps the stored value, so 80 becomes 50. An inverted range is refused.
  m.SetProgressRange(13, 0, 50);
  EXPECT_EQ(m.Progress(13), 50);
  EXPECT_FALSE(m.SetProgressRange(13, 10, 5));
}

TEST(MenuModelTest, InsertAndRemoveByCommandOrPosition) {
  // Each change is logged as kind:command@position. In the expected list, 0 is an insert, 1 a
  // removal and 2 a state change.
  struct Log : MenuObserver {
    std::vector<std::string> changes;
    void MenuChanged(const MenuModel&, const MenuChange& c) override {
      changes.push_back(std::to_string(static_cast<int>(c.kind)) + ":" + std::to_string(c.command) + "@" +
                        std::to_string(c.position));
    }
  } log;
  MenuModel menu(109);
  menu.SetObserver(&log);
  menu.Append(40007, "Network Information");
  menu.AppendSeparator();
  menu.Append(40011, "Connect");
  menu.Append(40013, "Exit");
  // Trace: 40007@0, separator@1, 40011@2, 40013@3. Inserting at 2 pushes Connect to 3, and the
  // insert at 99 lands at 5. After 40024 is removed, the item at 4 is 40023.
  EXPECT_EQ(menu.Insert(2, 40024, "Change Password"), 2u);
  EXPECT_EQ(menu.Insert(99, 40023, "Portal"), 5u) << "past the end appends";
  EXPECT_EQ(menu.Find(40011), 3);
  EXPECT_EQ(menu.Find(0), -1) << "separators are not found as command 0";
  EXPECT_TRUE(menu.RemoveCommand(40024));
  EXPECT_FALSE(menu.RemoveCommand(40024));
  EXPECT_TRUE(menu.RemoveAt(4));
  EXPECT_FALSE(menu.Has(40023));
  EXPECT_FALSE(menu.RemoveAt(4));
  menu.SetGrayed(40011, true);
  menu.SetGrayed(40011, true);  // no change, no report
  EXPECT_TRUE(menu.IsGrayed(40011));
  // An unknown command returns false and logs nothing.
  EXPECT_FALSE(menu.SetChecked(12345, true));
  EXPECT_EQ(log.changes, (std::vector<std::string>{"0:40007@0", "0:0@1", "0:40011@2", "0:40013@3", "0:40024@2",
                                                   "0:40023@5", "1:40024@2", "1:40023@4", "2:40011@2"}));
}

TEST(UiScriptTest, ReadsRulesAndUsesEachOnce) {
  std::string error;
  // Rules are "box <id or quoted text> <answer>" and "dialog <template> <action> ...". Answers may
  // be given by name or by number.
  auto script = UiScript::Parse(
      "# answers\n"
      "box 94 IDOK\n"
      "box \"Are you sure to exit?\" IDNO\n"
      "box 94 7\n"
      "dialog 111 text 1003 \"gw \\\"one\\\"\"\n"
      "dialog 111 click 1\n"
      "dialog 111 end IDCANCEL\n"
      "dialog 111 end 5\n"
      "dialog 140 check 1059 1\n",
      &error);
  ASSERT_TRUE(script) << error;
  // The rules for id 94 are used in file order, each once. The third query finds none left.
  EXPECT_EQ(script->AnswerFor(BoxText("Invalid", 94)), IDOK);
  EXPECT_EQ(script->AnswerFor(BoxText("Invalid", 94)), IDNO);
  EXPECT_EQ(script->AnswerFor(BoxText("Invalid", 94)), std::nullopt);
  EXPECT_EQ(script->AnswerFor(BoxText("Are you sure to exit?")), IDNO);
  // ActionsFor takes the actions up to and including the first end and uses them up. The next call
  // starts after that end.
  auto first = script->ActionsFor(111);
  ASSERT_EQ(first.size(), 3u) << "up to and including the first end";
  EXPECT_EQ(first[0].kind, ScriptAction::Text);
  // Escaped quotes inside a quoted value are unescaped.
  EXPECT_EQ(first[0].text, "gw \"one\"");
  EXPECT_EQ(first[2].value, IDCANCEL);
  auto second = script->ActionsFor(111);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].value, 5);
  EXPECT_TRUE(script->ActionsFor(111).empty());
  EXPECT_EQ(script->ActionsFor(140).at(0).kind, ScriptAction::Check);
}

TEST(UiScriptTest, ABadLineIsNamed) {
  // The bad lines are: a missing answer, a non-numeric id, an unknown answer name, an unknown
  // action, text without a value, an unterminated quote, an unknown rule word, and check without a
  // value.
  for (const char* bad : {"box 94", "box x IDOK", "box 94 MAYBE", "dialog 111 press 1", "dialog 111 text 1003",
                          "box \"unterminated IDOK", "window 1 end 1", "dialog 111 check 1059"}) {
    std::string error;
    EXPECT_FALSE(UiScript::Parse(std::string("# first\n") + bad + "\n", &error)) << bad;
    // rfind with position 0 is a starts-with test, so the error must begin with the line number.
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << bad << " -> " << error;
  }
}

TEST(UiLogTest, JsonTextIsEscaped) {
  EXPECT_EQ(JsonQuote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  // Non-ASCII UTF-8 passes through unchanged. The "event" key comes first, then added keys in call
  // order, with numbers and bools left unquoted.
  EXPECT_EQ(JsonLine("box").Add("text", "\xE4\xB8\xAD").Add("flags", 16).Add("modal", true).Text(),
            "{\"event\":\"box\",\"text\":\"\xE4\xB8\xAD\",\"flags\":16,\"modal\":true}");
}

}  // namespace
}  // namespace platform::ui
