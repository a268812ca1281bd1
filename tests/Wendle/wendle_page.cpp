/*
 * Runs a headless UI host on a thread of its own and puts the control on it, so a test can call
 * the control and then read back, from the host's log file, what the user would have seen. The
 * constructor starts the thread, waits until the host exists, creates the control through its
 * class factory and hands it a site that leads to that host. The host plays an optional UI script
 * and answers every pending message box with OK. The queries re-read the whole log on each call,
 * keep the lines of one event and pull JSON fields from them. The destructor detaches and releases
 * the control before it stops the host and joins the thread.
 */
#include "Wendle/wendle_page.h"

#include <fstream>
#include <stdexcept>

#include "Wendle/wendle_ctrl.h"
#include "Wendle/wendle_ids.h"
#include "Wendle/wendle_server.h"
#include "platform/ui/ui_script.h"
#include "platform/ui/win32_ui.h"

namespace vqtest {

using namespace platform::com;

namespace {

// The site the control is given: its only service is to lead the control to the page's UI host.
class TestSite final : public UnknownOf<IUiSite, IID_IUiSite> {
 public:
  explicit TestSite(platform::ui::UiHost& host) : host_(host) {}
  platform::ui::UiHost* UiHost() override { return &host_; }

 private:
  // Private, so the object cannot be deleted directly; it ends when its last reference is
  // released.
  ~TestSite() override = default;
  // The host is a local of the UI thread's lambda, so this reference stays valid only until that
  // thread's Run returns.
  platform::ui::UiHost& host_;
};

// A JSON string field of a UI log line ("" when absent).
std::string Field(const std::string& line, const std::string& key) {
  // The tag includes the closing quote and colon, so the key "template" matches `"template":157`
  // but not a key that merely starts with "template".
  const std::string tag = "\"" + key + "\":";
  size_t at = line.find(tag);
  if (at == std::string::npos) return {};
  at += tag.size();
  // A value that is not a string runs up to the next comma or closing brace, so `"result":1}`
  // gives "1".
  if (line[at] != '"') {
    const size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
  }
  std::string out;
  for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
    // Only \n and \r are decoded; for any other escape the backslash is dropped and the next
    // character is kept, so \" gives a quote and does not end the value.
    if (line[i] == '\\' && i + 1 < line.size()) {
      ++i;
      if (line[i] == 'n') {
        out += '\n';
        continue;
      }
      if (line[i] == 'r') {
        out += '\r';
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

}  // namespace

WendlePage::WendlePage(const std::string& uiLogPath, const std::string& script) : logPath_(uiLogPath) {
  // The host is built, fed its script and run on this thread, and it lives only as long as this
  // lambda does.
  ui_ = std::thread([this, script] {
    platform::ui::HeadlessHost host;
    host.SetLogFile(logPath_);
    if (!script.empty()) {
      std::string error;
      auto parsed = platform::ui::UiScript::Parse(script, &error);
      if (!parsed) throw std::runtime_error("bad UI script: " + error);
      host.SetScript(std::move(*parsed));
    }
    // A person reads each box and presses OK.
    host.StartTimer(10, [&host] {
      while (!host.PendingBoxes().empty()) host.AnswerBox(host.PendingBoxes().front().serial, platform::ui::IDOK);
    });
    {
      // The host is published under the mutex so that the waiting constructor sees a fully set-up
      // host.
      std::lock_guard lock(mutex_);
      host_ = &host;
    }
    ready_.notify_all();
    // Blocks until the destructor's posted Quit runs on this thread.
    host.Run();
    host.BeginShutdown();
  });
  std::unique_lock lock(mutex_);
  // The site below needs the host, so the constructor goes no further until the thread has
  // published it.
  ready_.wait(lock, [&] { return host_ != nullptr; });
  lock.unlock();
  ComPtr<IClassFactory> factory;
  // ctrl_ receives a raw IDispatch reference, which the destructor gives back.
  if (FAILED(WendleGetClassObject(wendle::CLSID_Wendle, IID_IClassFactory, factory.PutVoid())) ||
      FAILED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&ctrl_))))
    throw std::runtime_error("no control");
  // site_ takes over the new object's reference instead of adding one.
  site_ = ComPtr<IUnknown>::Attach(new TestSite(*host_));
  ctrl_->SetSite(site_.get());
}

WendlePage::~WendlePage() {
  // The site is cleared first, so the control drops its way to the host while the host is still
  // running.
  ctrl_->SetSite(nullptr);
  static_cast<IDispatch*>(ctrl_)->Release();
  platform::ui::HeadlessHost* host = host_;
  // Quit is posted to run on the host's own thread, which makes Run return there and lets join
  // finish.
  host->Post([host] { host->Quit(0); });
  ui_.join();
}

IDispatch& WendlePage::dispatch() { return *ctrl_; }

// Lines are matched on the exact `"event":"<name>"` text; each call reflects only what the host
// has written to the file so far.
std::vector<std::string> WendlePage::LogLines(const std::string& event) const {
  std::vector<std::string> out;
  std::ifstream in(logPath_);
  for (std::string line; std::getline(in, line);)
    if (line.find("\"event\":\"" + event + "\"") != std::string::npos) out.push_back(line);
  return out;
}

std::vector<std::string> WendlePage::Boxes() const {
  std::vector<std::string> out;
  // Box texts come back in the order the log recorded them.
  for (const std::string& line : LogLines("box")) out.push_back(Field(line, "text"));
  return out;
}

int WendlePage::DialogsOpened(int templateId) const {
  int n = 0;
  for (const std::string& line : LogLines("dialog_open"))
    if (Field(line, "template") == std::to_string(templateId)) ++n;
  return n;
}

std::vector<int> WendlePage::DialogResults(int templateId) const {
  std::vector<int> out;
  for (const std::string& line : LogLines("dialog_end"))
    if (Field(line, "template") == std::to_string(templateId)) out.push_back(std::stoi(Field(line, "result")));
  return out;
}

}  // namespace vqtest
