// A Network Information page that fills itself when made and again on its
// own timer while it is shown; hidden, it reads nothing.
#pragma once

#include <cstdint>

#include "platform/ui/dialog.h"

namespace client {

class RefreshedPage : public platform::ui::DialogLogic {
 public:
  RefreshedPage(uint32_t timer, uint32_t periodMs) : timer_(timer), periodMs_(periodMs) {}

  void OnInit(platform::ui::Dialog& d) override { Fill(d); }
  void OnShow(platform::ui::Dialog& d, bool shown) override {
    if (shown)
      d.SetTimer(timer_, periodMs_);
    else
      d.KillTimer(timer_);
  }
  void OnTimer(platform::ui::Dialog& d, uint32_t id) override {
    if (id == timer_) Fill(d);
  }

  virtual void Fill(platform::ui::Dialog& d) = 0;

 private:
  uint32_t timer_;
  uint32_t periodMs_;
};

}  // namespace client
