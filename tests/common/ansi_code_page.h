// The ANSI code page for one scope, back to UTF-8 whatever happens.
#pragma once

#include <gtest/gtest.h>

#include "support/text_convert.h"

namespace vqtest {

class AnsiCodePage {
 public:
  explicit AnsiCodePage(const char* name) { EXPECT_TRUE(SetCodePage(CodePage::Ansi, name)); }
  ~AnsiCodePage() { SetCodePage(CodePage::Ansi, "UTF-8"); }
  AnsiCodePage(const AnsiCodePage&) = delete;
  AnsiCodePage& operator=(const AnsiCodePage&) = delete;
};

}  // namespace vqtest
