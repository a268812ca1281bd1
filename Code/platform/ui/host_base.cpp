/*
 * Shares the cross-thread and UI-thread work of a UI host: posting and sending work, making worker
 * threads wait for boxes and modal dialogs, dialog lifetime, timers, tray state and a JSON UI log.
 * Work from other threads is passed under waitMutex_ to the host's Enqueue hook, and the host's
 * pump runs it through RunPosted. Each blocking call puts a shared Waiter in waiting_ that both
 * the waiting thread and its queued closure touch. BeginShutdown releases every waiter that is not
 * running and refuses later posts. A closed dialog is marked ended at once and freed later, in a
 * posted closure that reads it through its token.
 */
#include "platform/ui/host_base.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/text/utf16.h"
#include "platform/ui/win32_ui.h"

namespace platform::ui {

namespace {

// Any value not listed is logged as "none".
const char* BalloonIconName(BalloonIcon icon) {
  switch (icon) {
    case BalloonIcon::Info: return "info";
    case BalloonIcon::Warning: return "warning";
    case BalloonIcon::Error: return "error";
    default: return "none";
  }
}

// Any kind not listed is logged as "text".
const char* MenuChangeName(MenuChangeKind kind) {
  switch (kind) {
    case MenuChangeKind::Insert: return "insert";
    case MenuChangeKind::Remove: return "remove";
    case MenuChangeKind::Gray: return "gray";
    case MenuChangeKind::Check: return "check";
    default: return "text";
  }
}

}  // namespace

bool UiHost::PostToDialog(int templateId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The dialog is looked up when the closure runs on the UI thread, not when it is posted. If no
  // open dialog has the id, the message is dropped. False means only that the post was refused.
  return Post([this, templateId, message, wParam, lParam] {
    if (Dialog* d = FindDialog(templateId)) d->SendMessage(message, wParam, lParam);
  });
}

// A zero command adds a separator. Any other command gets its label from the string keyed by menu
// and command, so {101, 0, 102} gives item, separator, item.
MenuModel UiHost::LoadMenu(int menuId, std::initializer_list<int> commands) {
  MenuModel menu(menuId);
  for (int command : commands) {
    if (command == 0)
      menu.AppendSeparator();
    else
      menu.Append(command, LoadString(StringEntryId(menuId, command)));
  }
  return menu;
}

// The constructing thread becomes the UI thread that IsUiThread compares against.
HostBase::HostBase(Clock& clock)
    : clock_(clock), uiThread_(std::this_thread::get_id()), log_(UiLog::FromEnvironment()) {}

HostBase::~HostBase() {
  // Observers are detached so that a menu or dialog outliving the host never calls back into it.
  if (trayMenu_) trayMenu_->SetObserver(nullptr);
  // Dialogs go before the timers and boxes they may name.
  for (auto& d : dialogs_) d->SetObserver(nullptr);
  dialogs_.clear();
}

void HostBase::RequireUiThread(const char* what) const {
  if (IsUiThread()) return;
  // Touching windows from another thread is undefined behaviour in Qt; a
  // worker must post instead. Stop where the mistake is.
  std::fprintf(stderr, "UiHost::%s called off the UI thread\n", what);
  std::abort();
}

void HostBase::SetLogFile(const std::string& path) { log_ = std::make_unique<UiLog>(path); }

// Each log line is stamped with the clock's milliseconds.
JsonLine HostBase::LogLine(std::string_view event) const {
  JsonLine line(event);
  line.Add("ms", clock_.NowMs());
  return line;
}

void HostBase::Log(const JsonLine& line) const {
  // Nothing is written while log_ is null.
  if (log_) log_->Write(line);
}

bool HostBase::ShuttingDown() const {
  std::lock_guard lock(waitMutex_);
  return shuttingDown_;
}

bool HostBase::Post(std::function<void()> fn) {
  // Enqueued under the lock, so once BeginShutdown returned no post is
  // still on its way into a queue that is going away.
  std::lock_guard lock(waitMutex_);
  // After shutdown the closure is discarded without running.
  if (shuttingDown_) return false;
  Enqueue(std::move(fn));
  return true;
}

void HostBase::RunPosted(const std::function<void()>& fn) {
  // Work enqueued before shutdown but reached by the pump after it is skipped.
  if (!ShuttingDown()) fn();
}

bool HostBase::Send(std::function<void()> fn) {
  // On the UI thread fn runs inline, because queuing it and waiting would block the thread that
  // must run it.
  if (IsUiThread()) {
    if (ShuttingDown()) return false;
    fn();
    return true;
  }
  auto waiter = std::make_shared<Waiter>();
  std::unique_lock lock(waitMutex_);
  if (shuttingDown_) return false;
  waiting_.insert(waiter);
  // Running is set under the lock, so BeginShutdown cannot release a waiter whose fn has started.
  // Send then waits until done.
  Enqueue([this, waiter, fn = std::move(fn)] {
    {
      std::lock_guard lock(waitMutex_);
      if (waiter->released) return;
      waiter->running = true;
    }
    fn();
    {
      std::lock_guard lock(waitMutex_);
      waiter->done = true;
    }
    waitCv_.notify_all();
  });
  // The predicate covers spurious wakeups. The lock held since the shutdown check is given up only
  // while waiting.
  waitCv_.wait(lock, [&] { return waiter->done || waiter->released; });
  waiting_.erase(waiter);
  // True only when fn ran to its end; a released waiter gives false.
  return waiter->done;
}

int HostBase::MessageBoxWait(BoxText text, std::string caption, uint32_t flags) {
  // The UI thread gets IDCANCEL at once rather than block the thread that must show the box.
  if (IsUiThread()) return IDCANCEL;
  auto waiter = std::make_shared<Waiter>();
  std::unique_lock lock(waitMutex_);
  if (shuttingDown_) return IDCANCEL;
  waiting_.insert(waiter);
  // The box is shown by the UI thread; the waiter is never "running" since
  // only its answer is awaited, so shutdown can always release it.
  Enqueue([this, waiter, text = std::move(text), caption = std::move(caption), flags]() mutable {
    {
      std::lock_guard lock(waitMutex_);
      if (waiter->released) return;
    }
    MessageBox(nullptr, std::move(text), std::move(caption), flags, [this, waiter](int answer) {
      {
        std::lock_guard lock(waitMutex_);
        waiter->answer = answer;
        waiter->done = true;
      }
      waitCv_.notify_all();
    });
  });
  waitCv_.wait(lock, [&] { return waiter->done || waiter->released; });
  waiting_.erase(waiter);
  // A box released by shutdown answers IDCANCEL.
  return waiter->done ? waiter->answer : IDCANCEL;
}

int HostBase::DialogWait(const DialogTemplate& templ, std::unique_ptr<DialogLogic> logic, DialogEnd onEnd) {
  if (IsUiThread()) return IDCANCEL;
  auto waiter = std::make_shared<Waiter>();
  // The unique_ptr is wrapped in a shared_ptr so that the queued lambda stays copyable, as
  // std::function requires.
  auto owned = std::make_shared<std::unique_ptr<DialogLogic>>(std::move(logic));
  std::unique_lock lock(waitMutex_);
  if (shuttingDown_) return IDCANCEL;
  waiting_.insert(waiter);
  // As with boxes, only the end is awaited, so shutdown can always release.
  Enqueue([this, waiter, &templ, owned, onEnd = std::move(onEnd)]() mutable {
    {
      std::lock_guard lock(waitMutex_);
      if (waiter->released) return;
    }
    OpenDialog(templ, nullptr, std::move(*owned), Modality::Modal,
               [this, waiter, onEnd = std::move(onEnd)](Dialog& dialog, int result) {
                 // The caller's onEnd runs before the waiter is marked done, so it finishes before
                 // DialogWait returns.
                 if (onEnd) onEnd(dialog, result);
                 {
                   std::lock_guard lock(waitMutex_);
                   waiter->answer = result;
                   waiter->done = true;
                 }
                 waitCv_.notify_all();
               });
  });
  waitCv_.wait(lock, [&] { return waiter->done || waiter->released; });
  waiting_.erase(waiter);
  return waiter->done ? waiter->answer : IDCANCEL;
}

void HostBase::BeginShutdown() {
  {
    std::lock_guard lock(waitMutex_);
    shuttingDown_ = true;
    // Running waiters are left alone, and their callers keep waiting until fn finishes. The rest
    // return false or IDCANCEL.
    for (const auto& w : waiting_)
      if (!w->running) w->released = true;
  }
  waitCv_.notify_all();
  // Queued work is dropped after the lock is released and the waiters are woken.
  DropQueued();
}

uint64_t HostBase::StartTimer(uint32_t periodMs, std::function<void()> onTick) {
  RequireUiThread("StartTimer");
  const uint64_t handle = timers_.Start(clock_.NowMs(), periodMs, std::move(onTick));
  // Tells the host that the timer set changed, since the next due time may have moved.
  TimersChanged();
  return handle;
}

bool HostBase::StopTimer(uint64_t timer) {
  RequireUiThread("StopTimer");
  const bool stopped = timers_.Stop(timer);
  // The hook is called only when a timer was actually stopped.
  if (stopped) TimersChanged();
  return stopped;
}

void HostBase::MessageBox(Dialog* owner, BoxText text, std::string caption, uint32_t flags,
                          std::function<void(int)> onResult) {
  RequireUiThread("MessageBox");
  PendingBox box;
  // Serials start at 1 and only grow, so 0 never names a box.
  box.serial = nextBox_++;
  if (owner) {
    box.owner = owner->token();
    box.ownerTemplate = owner->templateId();
    // The owner stays blocked until the box is answered or the owner closes.
    owner->BeginBlock();
  }
  box.text = std::move(text);
  box.caption = std::move(caption);
  box.flags = flags;
  box.onResult = std::move(onResult);
  Log(LogLine("box")
          .Add("owner", box.ownerTemplate)
          .Add("text", box.text.text)
          .Add("string", box.text.stringId)
          .Add("caption", box.caption)
          .Add("flags", static_cast<int64_t>(flags)));
  boxes_.push_back(std::move(box));
  // The box is passed as a reference into boxes_, which stays valid only until the vector next
  // changes.
  ViewBox(boxes_.back());
}

bool HostBase::AnswerBox(uint64_t serial, int answer) {
  RequireUiThread("AnswerBox");
  auto it = std::find_if(boxes_.begin(), boxes_.end(), [&](const PendingBox& b) { return b.serial == serial; });
  if (it == boxes_.end()) return false;
  // The box is moved out and erased before onResult runs, so the callback may show or answer other
  // boxes safely.
  PendingBox box = std::move(*it);
  boxes_.erase(it);
  Log(LogLine("box_answer").Add("text", box.text.text).Add("answer", answer));
  if (box.owner) {
    Dialog* owner = *box.owner;
    // If the owner has ended, onResult is not called, yet the box still counts as answered.
    if (!owner || owner->Ended()) return true;  // went with its owner
    owner->EndBlock();
  }
  if (box.onResult) box.onResult(answer);
  return true;
}

Dialog* HostBase::Register(std::unique_ptr<Dialog> dialog) {
  Dialog* d = dialog.get();
  dialogs_.push_back(std::move(dialog));
  // The caption uses control id 0. An empty string for a control leaves its text as it was.
  d->SetCaption(LoadString(StringEntryId(d->templateId(), 0)));
  for (const ControlSpec& c : d->templ().controls) {
    const std::string text = LoadString(StringEntryId(d->templateId(), c.id));
    if (!text.empty()) d->SetText(c.id, text);
  }
  return d;
}

Dialog* HostBase::OpenDialog(const DialogTemplate& templ, Dialog* owner, std::unique_ptr<DialogLogic> logic,
                             Modality modality, DialogEnd onEnd) {
  RequireUiThread("OpenDialog");
  if (ShuttingDown()) return nullptr;
  Dialog* d = Register(std::make_unique<Dialog>(*this, templ, std::move(logic), owner, modality, nullptr, 0,
                                                std::move(onEnd)));
  if (modality == Modality::Modal && owner) owner->BeginBlock();
  Log(LogLine("dialog_open")
          .Add("template", templ.id)
          .Add("owner", owner ? owner->templateId() : 0)
          .Add("modal", modality == Modality::Modal));
  ViewCreate(*d);
  d->RunInit();
  // RunInit may already end the dialog; AfterOpen is then skipped.
  if (!d->Ended()) AfterOpen(*d);
  return d;
}

Dialog* HostBase::OpenPage(Dialog& parent, const DialogTemplate& templ, std::unique_ptr<DialogLogic> logic,
                           int hostControlId) {
  RequireUiThread("OpenPage");
  // No page is opened into an ended parent.
  if (ShuttingDown() || parent.Ended()) return nullptr;
  Dialog* d = Register(std::make_unique<Dialog>(*this, templ, std::move(logic), nullptr, Modality::Modeless,
                                                &parent, hostControlId, DialogEnd{}));
  parent.AddPage(d);
  ViewCreate(*d);
  d->RunInit();
  return d;
}

Dialog* HostBase::FindDialog(int templateId) {
  RequireUiThread("FindDialog");
  for (auto& d : dialogs_)
    if (d->templateId() == templateId && !d->Ended()) return d.get();
  return nullptr;
}

std::vector<Dialog*> HostBase::OpenDialogs() const {
  std::vector<Dialog*> out;
  for (const auto& d : dialogs_)
    if (!d->Ended()) out.push_back(d.get());
  return out;
}

void HostBase::CloseDialog(Dialog& dialog, int result) {
  RequireUiThread("CloseDialog");
  if (dialog.Ended()) return;
  // Pages close first, each with result 0.
  for (Dialog* page : dialog.pages()) CloseDialog(*page, 0);
  dialog.MarkEnded(result);
  if (dialog.modality() == Modality::Modal && dialog.owner()) dialog.owner()->EndBlock();
  // Its boxes go with it, unanswered.
  for (auto it = boxes_.begin(); it != boxes_.end();) {
    // Boxes owned by this dialog are dropped without calling their onResult.
    if (it->owner && *it->owner == &dialog) {
      ViewDropBox(it->serial);
      it = boxes_.erase(it);
    } else {
      ++it;
    }
  }
  if (!dialog.parent()) Log(LogLine("dialog_end").Add("template", dialog.templateId()).Add("result", result));
  ViewDestroy(dialog);
  // Pages are never freed on their own; Forget frees them together with their top dialog.
  if (dialog.parent()) return;  // freed with its parent
  // The continuation and the freeing run after the handler that ended it.
  std::shared_ptr<Dialog*> token = dialog.token();
  // If shutdown refuses this post, the dialog stays in dialogs_ until the destructor clears it.
  Post([this, token] {
    Dialog* d = *token;
    if (!d) return;
    // TakeOnEnd removes the continuation, so it runs at most once.
    if (DialogEnd onEnd = d->TakeOnEnd()) onEnd(*d, d->Result());
    Forget(d);
  });
}

void HostBase::Forget(Dialog* dialog) {
  std::vector<Dialog*> doomed{dialog};
  // An index loop is used because push_back may reallocate. With pages A and B, and C a page of A,
  // doomed becomes {d, A, B, C}.
  for (size_t i = 0; i < doomed.size(); ++i)
    for (Dialog* page : doomed[i]->pages()) doomed.push_back(page);
  dialogs_.erase(std::remove_if(dialogs_.begin(), dialogs_.end(),
                                [&](const std::unique_ptr<Dialog>& d) {
                                  return std::find(doomed.begin(), doomed.end(), d.get()) != doomed.end();
                                }),
                 dialogs_.end());
}

void HostBase::SetWindowIcon(int pictureId) {
  RequireUiThread("SetWindowIcon");
  windowIcon_ = pictureId;
  ViewWindowIcon();
}

void HostBase::SetTrayIcon(int iconId, std::string tip) {
  RequireUiThread("SetTrayIcon");
  // An unchanged icon and tip cause no log line and no view update.
  if (iconId == trayIcon_ && tip == trayTip_) return;
  trayIcon_ = iconId;
  trayTip_ = std::move(tip);
  Log(LogLine("tray").Add("icon", trayIcon_).Add("tip", trayTip_));
  ViewTray();
}

void HostBase::ShowBalloon(std::string title, std::string text, BalloonIcon icon) {
  RequireUiThread("ShowBalloon");
  Log(LogLine("balloon").Add("title", title).Add("text", text).Add("icon", BalloonIconName(icon)));
  ViewBalloon(title, text, icon);
}

void HostBase::RemoveTrayIcon() {
  RequireUiThread("RemoveTrayIcon");
  // Icon 0 means no tray icon, so removing it twice does nothing.
  if (trayIcon_ == 0) return;
  trayIcon_ = 0;
  trayTip_.clear();
  Log(LogLine("tray_remove"));
  ViewTray();
}

void HostBase::SetTrayMenu(MenuModel* menu, std::function<void(int command)> onCommand) {
  RequireUiThread("SetTrayMenu");
  // The old menu stops notifying before the new one is watched.
  if (trayMenu_) trayMenu_->SetObserver(nullptr);
  trayMenu_ = menu;
  trayCommand_ = std::move(onCommand);
  if (trayMenu_) trayMenu_->SetObserver(this);
  ViewTrayMenu();
}

void HostBase::MenuChanged(const MenuModel& menu, const MenuChange& change) {
  RequireUiThread("MenuModel change");
  JsonLine line = LogLine("menu");
  line.Add("menu", menu.id()).Add("change", MenuChangeName(change.kind)).Add("command", change.command);
  line.Add("position", change.position);
  // The value is logged only for gray and check changes.
  if (change.kind == MenuChangeKind::Gray) line.Add("grayed", change.value);
  if (change.kind == MenuChangeKind::Check) line.Add("checked", change.value);
  Log(line);
  ViewTrayMenu();
}

void HostBase::DeliverTrayEvent(TrayEvent event) {
  RequireUiThread("DeliverTrayEvent");
  if (trayHandler_) trayHandler_(event);
}

bool HostBase::ChooseTrayCommand(int command) {
  RequireUiThread("ChooseTrayCommand");
  if (!trayMenu_ || !trayMenu_->Has(command) || trayMenu_->IsGrayed(command)) return false;
  // A copy runs: the command may replace the menu and its handler (Exit).
  if (const auto onCommand = trayCommand_) onCommand(command);
  return true;
}

std::string HostBase::LoadString(uint32_t id, size_t maxUnits) {
  // Without a string source, or for an id it lacks, the result is empty.
  const std::string* text = strings_ ? strings_(id) : nullptr;
  if (!text) return {};
  // maxUnits 0 means uncut. Otherwise CutUtf8ToUnits cuts the text to at most that many units.
  return maxUnits ? CutUtf8ToUnits(*text, maxUnits) : *text;
}

}  // namespace platform::ui
