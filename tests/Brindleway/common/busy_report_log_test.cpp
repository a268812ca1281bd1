// What the service logs when a one-way report meets a report pipe whose
// queue is full: the failure and the report's type and size, never the
// report's bytes, which may be the session cookie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Brindleway/common/gui_reports.h"
#include "common/log_reader.h"
#include "common/temp_root.h"
#include "platform/pipe/pipe.h"
#include "platform/win32/win32_error.h"
#include "support/log.h"

namespace brindleway {
namespace {

namespace pipe = platform::pipe;

TEST(BusyReportPipeLog, TheCookieOfAOneWayReportStaysOutOfTheLog) {
  vqtest::TempRoot root;
  LogInit(nullptr);
  // A client application that listens but never accepts, its queue full.
  pipe::PipeServer stuck;
  ASSERT_EQ(stuck.Create(kMarrowlanternPipeName, 0600), 0u);
  std::vector<pipe::PipeConnection> queued;
  uint32_t result = 0;
  for (int i = 0; i < 1000 && result == 0; ++i) {
    pipe::PipeConnection client;
    result = pipe::Connect(kMarrowlanternPipeName, client, 0);
    if (result == 0) queued.push_back(std::move(client));
  }
  ASSERT_EQ(result, platform::ERROR_PIPE_BUSY);

  // The gateway's cookie, as the login response's dispatch reports it.
  PipeGuiReports reports;
  reports.NotifyGuiText(VQ_NOTIFY_CREDENTIAL, "Zq9Wx7-session-cookie");

  const std::string log = vqtest::ReadLogText();
  EXPECT_NE(log.find("3 Could not open pipe"), std::string::npos) << log;
  EXPECT_NE(log.find("SendMessage ........"), std::string::npos) << log;
  EXPECT_EQ(log.find("Zq9Wx7"), std::string::npos) << log;
  EXPECT_EQ(log.find("5a 71 39 57 78 37"), std::string::npos) << log;  // its bytes in hex
}

}  // namespace
}  // namespace brindleway
