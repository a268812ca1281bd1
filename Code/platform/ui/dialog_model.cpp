/*
 * Keeps one ControlState per template control, in template order, each pointing at its
 * ControlSpec, so the template and its control vector must outlive the model unchanged. Every call
 * finds the state by a linear search on id, and FindKind also rejects a control of an unlisted
 * kind. In that case getters return an empty, zero or -1 value and setters return false or -1.
 * Setters change the state and then tell the observer which aspect of which control changed. Most
 * report only a real change, but item, row, tree, progress-range, scroll and focus calls report on
 * every success.
 */
#include "platform/ui/dialog_model.h"

#include <algorithm>

#include "platform/text/utf16.h"

namespace platform::ui {

namespace {

bool Holds(std::initializer_list<ControlKind> kinds, ControlKind kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

constexpr std::initializer_list<ControlKind> kItemKinds = {ControlKind::Combo, ControlKind::ListBox,
                                                           ControlKind::TabStrip};

}  // namespace

// Each entry points at the template's own element, not at anything owned by controls_.
DialogModel::DialogModel(const DialogTemplate& templ) : templ_(templ), topmost_(templ.topmost) {
  controls_.reserve(templ.controls.size());
  for (const ControlSpec& entry : templ.controls) {
    ControlState state;
    state.entry = &entry;
    controls_.push_back(std::move(state));
  }
}

ControlState* DialogModel::Find(int id) {
  // The first match in template order wins.
  for (ControlState& c : controls_)
    if (c.entry->id == id) return &c;
  return nullptr;
}

const ControlState* DialogModel::Find(int id) const {
  for (const ControlState& c : controls_)
    if (c.entry->id == id) return &c;
  return nullptr;
}

ControlState* DialogModel::FindKind(int id, std::initializer_list<ControlKind> kinds) {
  ControlState* c = Find(id);
  // Returns null both for an unknown id and for a control whose kind is not listed.
  return c && Holds(kinds, c->entry->kind) ? c : nullptr;
}

const ControlState* DialogModel::FindKind(int id, std::initializer_list<ControlKind> kinds) const {
  const ControlState* c = Find(id);
  return c && Holds(kinds, c->entry->kind) ? c : nullptr;
}

void DialogModel::Notify(int id, Aspect aspect) {
  // Without an observer, changes are kept but reported to no one.
  if (observer_) observer_->ControlChanged(id, aspect);
}

void DialogModel::NotifyDialog(Aspect aspect) {
  if (observer_) observer_->DialogChanged(aspect);
}

namespace {

// The longest start of text, ending between characters, that the control's
// limit takes.
std::string CutToLimit(const ControlState& c, std::string_view text) {
  if (c.limit == 0) return std::string(text);
  // With no measure, the limit counts UTF-16 units.
  if (!c.measure) return CutUtf8ToUnits(text, c.limit);
  // This fast path also lets an empty text through without the search below.
  if (c.measure(text) <= c.limit) return std::string(text);
  std::vector<size_t> ends;  // where each character ends
  for (size_t i = 1; i <= text.size(); ++i) {
    // A byte that is not a UTF-8 continuation byte (10xxxxxx) starts a character, so the previous
    // character ends at i; the text's end closes the last one.
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
  }
  // The first end whose start no longer fits; the one before is the cut.
  size_t low = 0, high = ends.size();
  // The binary search relies on the measure growing with the prefix, as TextMeasure requires.
  // Example: "aéb" is 4 bytes with ends {1,3,4}; with a byte measure and a limit of 2, mid 1
  // measures 3 > 2 so high becomes 1, then mid 0 measures 1 so low becomes 1. The cut is ends[0] =
  // 1, giving "a" and leaving é whole.
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (c.measure(text.substr(0, ends[mid])) <= c.limit) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  // When low is 0, not even the first character fits, so the result is empty.
  return std::string(text.substr(0, low == 0 ? 0 : ends[low - 1]));
}

}  // namespace

bool DialogModel::SetText(int id, std::string_view text) {
  ControlState* c = Find(id);
  if (!c) return false;
  // Any kind is cut here, but only SetLimit sets a limit, and it takes edits and combos alone.
  std::string cut = CutToLimit(*c, text);
  // The comparison is made after cutting, so a text that the limit reduces to the current one
  // changes and reports nothing.
  if (cut == c->text) return true;
  c->text = std::move(cut);
  Notify(id, Aspect::Text);
  return true;
}

std::string DialogModel::Text(int id) const {
  const ControlState* c = Find(id);
  return c ? c->text : std::string();
}

// A null measure makes CutToLimit count UTF-16 units.
bool DialogModel::SetLimit(int id, size_t units) { return SetLimit(id, units, nullptr); }

bool DialogModel::SetLimit(int id, size_t limit, TextMeasure measure) {
  ControlState* c = FindKind(id, {ControlKind::Edit, ControlKind::Combo});
  if (!c) return false;
  c->limit = limit;
  c->measure = std::move(measure);
  // Existing text is cut at once; raising the limit later does not bring the cut characters back.
  std::string cut = CutToLimit(*c, c->text);
  if (cut != c->text) {
    c->text = std::move(cut);
    Notify(id, Aspect::Text);
  }
  return true;
}

bool DialogModel::ScrollLines(int id, int lines) {
  ControlState* c = FindKind(id, {ControlKind::Edit});
  // Only multi-line edits scroll. The notice goes out on every call, even for 0 lines, since
  // Scroll is an event.
  if (!c || !(c->entry->style & kMultiLine)) return false;
  c->lastScroll = lines;
  // This is a raw running sum; nothing here stops it at the text's ends.
  c->scrolledLines += lines;
  Notify(id, Aspect::Scroll);
  return true;
}

size_t DialogModel::Limit(int id) const {
  const ControlState* c = Find(id);
  // Works for any kind; an unknown id gives 0, the same as no limit.
  return c ? c->limit : 0;
}

bool DialogModel::Enable(int id, bool enabled) {
  ControlState* c = Find(id);
  if (!c) return false;
  if (c->enabled != enabled) {
    c->enabled = enabled;
    Notify(id, Aspect::Enabled);
  }
  return true;
}

bool DialogModel::IsEnabled(int id) const {
  const ControlState* c = Find(id);
  return c && c->enabled;
}

bool DialogModel::SetVisible(int id, bool visible) {
  ControlState* c = Find(id);
  if (!c) return false;
  if (c->visible != visible) {
    c->visible = visible;
    Notify(id, Aspect::Visible);
  }
  return true;
}

bool DialogModel::IsVisible(int id) const {
  const ControlState* c = Find(id);
  return c && c->visible;
}

bool DialogModel::Check(int id, bool checked) {
  ControlState* c = FindKind(id, {ControlKind::CheckBox, ControlKind::Radio});
  if (!c) return false;
  // Only checking a radio touches its group; unchecking leaves the other radios as they are.
  if (c->entry->kind == ControlKind::Radio && checked) {
    // The group: the run of radios around this one, cut at kGroupStart.
    auto self = std::find_if(controls_.begin(), controls_.end(), [&](const ControlState& s) { return &s == c; });
    auto first = self;
    // The walk back continues while the current radio starts no group and the control before it is
    // also a radio. Example: for Label, R1 (kGroupStart), R2, R3 (kGroupStart), R4, checking R2
    // stops at R1. The forward pass then covers R1 and R2 and breaks at R3.
    while (first != controls_.begin() && !(first->entry->style & kGroupStart) &&
           std::prev(first)->entry->kind == ControlKind::Radio)
      --first;
    for (auto it = first; it != controls_.end() && it->entry->kind == ControlKind::Radio; ++it) {
      if (it != first && (it->entry->style & kGroupStart)) break;
      // Each radio that is unchecked gets its own Checked notice, before the one for this control.
      if (it != self && it->checked) {
        it->checked = false;
        Notify(it->entry->id, Aspect::Checked);
      }
    }
  }
  if (c->checked != checked) {
    c->checked = checked;
    Notify(id, Aspect::Checked);
  }
  return true;
}

bool DialogModel::IsChecked(int id) const {
  const ControlState* c = Find(id);
  return c && c->checked;
}

int DialogModel::AddItem(int id, std::string text, uint64_t data) {
  // ItemCount is 0 for a control that takes no items, and InsertItem then returns -1.
  return InsertItem(id, ItemCount(id), std::move(text), data);
}

int DialogModel::InsertItem(int id, int index, std::string text, uint64_t data) {
  ControlState* c = FindKind(id, kItemKinds);
  if (!c) return -1;
  const int count = static_cast<int>(c->items.size());
  // Out-of-range indexes, negative ones included, append.
  if (index < 0 || index > count) index = count;
  c->items.insert(c->items.begin() + index, ListItem{std::move(text), data});
  Notify(id, Aspect::Items);
  // A selection at or after the insert point moves with its item: with selection 2, inserting at 1
  // gives 3. A selection of -1 never moves, since index is at least 0 here.
  if (c->selection >= index) {
    ++c->selection;
    Notify(id, Aspect::Selection);
  }
  return index;
}

bool DialogModel::DeleteItem(int id, int index) {
  ControlState* c = FindKind(id, kItemKinds);
  if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return false;
  c->items.erase(c->items.begin() + index);
  Notify(id, Aspect::Items);
  // Deleting the selected item leaves no selection; a selection after it moves down by one.
  if (c->selection == index) {
    c->selection = -1;
    Notify(id, Aspect::Selection);
  } else if (c->selection > index) {
    --c->selection;
    Notify(id, Aspect::Selection);
  }
  return true;
}

bool DialogModel::ClearItems(int id) {
  ControlState* c = FindKind(id, kItemKinds);
  if (!c) return false;
  c->items.clear();
  // Items is reported even when the list was already empty.
  Notify(id, Aspect::Items);
  if (c->selection != -1) {
    c->selection = -1;
    Notify(id, Aspect::Selection);
  }
  return true;
}

int DialogModel::ItemCount(int id) const {
  const ControlState* c = FindKind(id, kItemKinds);
  return c ? static_cast<int>(c->items.size()) : 0;
}

std::string DialogModel::ItemText(int id, int index) const {
  const ControlState* c = FindKind(id, kItemKinds);
  if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return {};
  return c->items[index].text;
}

uint64_t DialogModel::ItemData(int id, int index) const {
  const ControlState* c = FindKind(id, kItemKinds);
  if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return 0;
  return c->items[index].data;
}

int DialogModel::FindItem(int id, std::string_view text) const {
  const ControlState* c = FindKind(id, kItemKinds);
  if (!c) return -1;
  for (size_t i = 0; i < c->items.size(); ++i)
    if (c->items[i].text == text) return static_cast<int>(i);
  return -1;
}

bool DialogModel::SetSelection(int id, int index) {
  ControlState* c = FindKind(id, {ControlKind::Combo, ControlKind::ListBox, ControlKind::TabStrip,
                                  ControlKind::ListView});
  if (!c) return false;
  // A list view selects among its rows; the other kinds select among their items.
  const size_t count = c->entry->kind == ControlKind::ListView ? c->rows.size() : c->items.size();
  if (index < 0 || static_cast<size_t>(index) >= count) index = -1;
  if (c->selection != index) {
    c->selection = index;
    Notify(id, Aspect::Selection);
  }
  // This runs even when the selection did not change, so a combo's edit field is put back to the
  // item's text. SetText applies the limit and reports only a change. Selecting nothing empties
  // the field.
  if (c->entry->kind == ControlKind::Combo) SetText(id, index >= 0 ? c->items[index].text : std::string());
  return true;
}

int DialogModel::Selection(int id) const {
  // Uses Find rather than FindKind, so any kind answers; kinds that never set a selection keep -1.
  const ControlState* c = Find(id);
  return c ? c->selection : -1;
}

int DialogModel::AddRow(int id, std::vector<std::string> cells, uint64_t data) {
  ControlState* c = FindKind(id, {ControlKind::ListView});
  if (!c) return -1;
  // Rows are only appended, and the selection is not moved.
  c->rows.push_back(ListRow{std::move(cells), data});
  Notify(id, Aspect::Rows);
  return static_cast<int>(c->rows.size()) - 1;
}

bool DialogModel::SetCell(int id, int row, int column, std::string text) {
  ControlState* c = FindKind(id, {ControlKind::ListView});
  if (!c || row < 0 || row >= static_cast<int>(c->rows.size()) || column < 0) return false;
  auto& cells = c->rows[row].cells;
  // A column past the row's cells grows the row with empty cells up to that column.
  if (static_cast<size_t>(column) >= cells.size()) cells.resize(column + 1);
  cells[column] = std::move(text);
  Notify(id, Aspect::Rows);
  return true;
}

bool DialogModel::ClearRows(int id) {
  ControlState* c = FindKind(id, {ControlKind::ListView});
  if (!c) return false;
  c->rows.clear();
  Notify(id, Aspect::Rows);
  if (c->selection != -1) {
    c->selection = -1;
    Notify(id, Aspect::Selection);
  }
  return true;
}

int DialogModel::RowCount(int id) const {
  const ControlState* c = FindKind(id, {ControlKind::ListView});
  return c ? static_cast<int>(c->rows.size()) : 0;
}

std::string DialogModel::Cell(int id, int row, int column) const {
  const ControlState* c = FindKind(id, {ControlKind::ListView});
  if (!c || row < 0 || row >= static_cast<int>(c->rows.size()) || column < 0) return {};
  const auto& cells = c->rows[row].cells;
  // A column the row never reached reads as empty.
  return static_cast<size_t>(column) < cells.size() ? cells[column] : std::string();
}

uint64_t DialogModel::RowData(int id, int row) const {
  const ControlState* c = FindKind(id, {ControlKind::ListView});
  if (!c || row < 0 || row >= static_cast<int>(c->rows.size())) return 0;
  return c->rows[row].data;
}

const TreeItem* DialogModel::FindTreeItem(const ControlState& c, TreeHandle item) const {
  for (const TreeItem& t : c.tree)
    if (t.handle == item) return &t;
  return nullptr;
}

TreeHandle DialogModel::InsertTreeItem(int id, TreeHandle parent, std::string text, uint64_t data) {
  ControlState* c = FindKind(id, {ControlKind::TreeView});
  // The parent must be the root or an existing item. Failure returns 0, which is never a handle.
  if (!c || (parent != kTreeRoot && !FindTreeItem(*c, parent))) return 0;
  // nextHandle only grows, and ClearTree does not reset it, so a handle is never reused in this
  // control.
  const TreeHandle handle = c->nextHandle++;
  c->tree.push_back(TreeItem{handle, parent, std::move(text), data, false});
  Notify(id, Aspect::Tree);
  return handle;
}

bool DialogModel::DeleteTreeItem(int id, TreeHandle item) {
  ControlState* c = FindKind(id, {ControlKind::TreeView});
  // The root (0) is never stored as an item, so it cannot be deleted.
  if (!c || !FindTreeItem(*c, item)) return false;
  // The item and everything below it.
  std::vector<TreeHandle> doomed{item};
  // doomed grows while it is scanned by index, so each added item's children are added in turn,
  // breadth first down to the leaves.
  for (size_t i = 0; i < doomed.size(); ++i)
    for (const TreeItem& t : c->tree)
      if (t.parent == doomed[i]) doomed.push_back(t.handle);
  auto gone = [&](const TreeItem& t) { return std::find(doomed.begin(), doomed.end(), t.handle) != doomed.end(); };
  c->tree.erase(std::remove_if(c->tree.begin(), c->tree.end(), gone), c->tree.end());
  Notify(id, Aspect::Tree);
  // A selection inside the removed branch falls back to none (0).
  if (std::find(doomed.begin(), doomed.end(), c->treeSelection) != doomed.end()) {
    c->treeSelection = 0;
    Notify(id, Aspect::Selection);
  }
  return true;
}

bool DialogModel::ClearTree(int id) {
  ControlState* c = FindKind(id, {ControlKind::TreeView});
  if (!c) return false;
  c->tree.clear();
  Notify(id, Aspect::Tree);
  if (c->treeSelection) {
    c->treeSelection = 0;
    Notify(id, Aspect::Selection);
  }
  return true;
}

bool DialogModel::SetTreeItemText(int id, TreeHandle item, std::string text) {
  ControlState* c = FindKind(id, {ControlKind::TreeView});
  if (!c) return false;
  for (TreeItem& t : c->tree)
    if (t.handle == item) {
      t.text = std::move(text);
      // Reports even when the text is the same.
      Notify(id, Aspect::Tree);
      return true;
    }
  return false;
}

std::string DialogModel::TreeItemText(int id, TreeHandle item) const {
  const ControlState* c = FindKind(id, {ControlKind::TreeView});
  const TreeItem* t = c ? FindTreeItem(*c, item) : nullptr;
  return t ? t->text : std::string();
}

uint64_t DialogModel::TreeItemData(int id, TreeHandle item) const {
  const ControlState* c = FindKind(id, {ControlKind::TreeView});
  const TreeItem* t = c ? FindTreeItem(*c, item) : nullptr;
  return t ? t->data : 0;
}

bool DialogModel::HasTreeItem(int id, TreeHandle item) const {
  const ControlState* c = FindKind(id, {ControlKind::TreeView});
  return c && FindTreeItem(*c, item);
}

TreeHandle DialogModel::TreeParent(int id, TreeHandle item) const {
  const ControlState* c = FindKind(id, {ControlKind::TreeView});
  const TreeItem* t = c ? FindTreeItem(*c, item) : nullptr;
  // Returns kTreeRoot both for a top-level item and for an unknown one; HasTreeItem tells them
  // apart.
  return t ? t->parent : kTreeRoot;
}

std::vector<TreeHandle> DialogModel::TreeChildren(int id, TreeHandle parent) const {
  std::vector<TreeHandle> out;
  // Children come in insertion order; a parent of kTreeRoot gives the top-level items.
  if (const ControlState* c = FindKind(id, {ControlKind::TreeView}))
    for (const TreeItem& t : c->tree)
      if (t.parent == parent) out.push_back(t.handle);
  return out;
}

bool DialogModel::ExpandTreeItem(int id, TreeHandle item, bool expanded) {
  ControlState* c = FindKind(id, {ControlKind::TreeView});
  if (!c) return false;
  for (TreeItem& t : c->tree)
    if (t.handle == item) {
      t.expanded = expanded;
      // Reports even when the expanded state did not change.
      Notify(id, Aspect::Tree);
      return true;
    }
  return false;
}

bool DialogModel::SelectTreeItem(int id, TreeHandle item) {
  ControlState* c = FindKind(id, {ControlKind::TreeView});
  if (!c) return false;
  // An unknown handle, 0 included, selects nothing.
  if (!FindTreeItem(*c, item)) item = 0;
  if (c->treeSelection != item) {
    c->treeSelection = item;
    Notify(id, Aspect::Selection);
  }
  return true;
}

TreeHandle DialogModel::TreeSelection(int id) const {
  const ControlState* c = FindKind(id, {ControlKind::TreeView});
  return c ? c->treeSelection : 0;
}

bool DialogModel::SetProgressRange(int id, int low, int high) {
  ControlState* c = FindKind(id, {ControlKind::ProgressBar});
  // A range with low equal to high is allowed; a reversed range changes nothing.
  if (!c || high < low) return false;
  c->progressMin = low;
  c->progressMax = high;
  // The position is pulled into the new range, and Progress is reported even when nothing moved.
  c->progress = std::clamp(c->progress, low, high);
  Notify(id, Aspect::Progress);
  return true;
}

bool DialogModel::SetProgress(int id, int position) {
  ControlState* c = FindKind(id, {ControlKind::ProgressBar});
  if (!c) return false;
  // Positions outside the range are clamped, not rejected.
  const int clamped = std::clamp(position, c->progressMin, c->progressMax);
  if (clamped != c->progress) {
    c->progress = clamped;
    Notify(id, Aspect::Progress);
  }
  return true;
}

int DialogModel::Progress(int id) const {
  const ControlState* c = FindKind(id, {ControlKind::ProgressBar});
  return c ? c->progress : 0;
}

bool DialogModel::SetFocus(int id, bool selectAll) {
  // Focus is reported on every call, even for the same control; focus_ starts at 0.
  if (!Find(id)) return false;
  focus_ = id;
  focusSelectAll_ = selectAll;
  NotifyDialog(Aspect::Focus);
  return true;
}

void DialogModel::SetCaption(std::string caption) {
  // Caption, shown and topmost state each report only a real change.
  if (caption == caption_) return;
  caption_ = std::move(caption);
  NotifyDialog(Aspect::Caption);
}

void DialogModel::SetShownState(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  NotifyDialog(Aspect::Shown);
}

void DialogModel::SetTopmostState(bool topmost) {
  if (topmost == topmost_) return;
  topmost_ = topmost;
  NotifyDialog(Aspect::Topmost);
}

}  // namespace platform::ui
