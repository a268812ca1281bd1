// The control's log: lines, hex dumps, and the file shared by threads and
// processes.
#include "Wendle/cx_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/other_user_read.h"
#include "common/temp_root.h"
#include "platform/text/utf16.h"

namespace {

// Splits text at each CR LF into lines without their ends, and fails the test if anything is left
// after the last CR LF, so a record that lost its line end shows up as an error instead of
// vanishing. For example, "a\r\nb\r\n" gives {"a", "b"} and leaves start at 6, the text's size.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    out.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return out;
}

// The file decoded; its byte-order mark checked and taken off.
std::string FileText(const std::string& path, int* marks = nullptr) {
  const std::string bytes = vqtest::ReadFileBytes(path);
  EXPECT_GE(bytes.size(), 2u);
  // The file must start with FF FE, the little-endian UTF-16 mark; everything after those two
  // bytes is decoded as UTF-16LE.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const std::u16string units = Utf16FromLeBytes(bytes.substr(2));
  // Any U+FEFF unit still in the body is counted. The callers expect none, so a mark written a
  // second time inside the file fails them.
  if (marks) *marks = static_cast<int>(std::count(units.begin(), units.end(), u'\xFEFF'));
  return Utf16ToUtf8(units);
}

// Every case uses a fixed time, level, file and line number, so an expected line is just the head,
// the kept text and one CR LF.
TEST(CxLogLineTest, LineEndsAndLength) {
  struct Case {
    const char* what;
    std::string text;
    std::string line;
  };
  const std::string head = "2026-12-10 11:29:58.123 MsgLog wendle_ctrl.cpp(42): ";
  const std::string x1100(1100, 'x');
  // In the cut cases, 1022 units of a line are left for head and text, and the CR LF comes on top.
  // In the last case, the y's fill all but one of those units, so the two-unit emoji would need
  // 1023 and is dropped whole instead of leaving half a surrogate pair.
  const Case cases[] = {
      {"a plain text gets CR LF", "hello", head + "hello\r\n"},
      {"its own CR LF is the line end", "hello\r\n", head + "hello\r\n"},
      {"a line feed stays before the CR LF", "hello\n", head + "hello\n\r\n"},
      {"no text", "", head + "\r\n"},
      {"1100 characters are cut and still end the line", x1100,
       head + std::string(1022 - head.size(), 'x') + "\r\n"},
      {"cut with its own line end", x1100 + "\r\n", head + std::string(1022 - head.size(), 'x') + "\r\n"},
      // A character of two units that no longer fits is left out whole.
      {"never inside a character", std::string(1022 - head.size() - 1, 'y') + "\U0001F600",
       head + std::string(1022 - head.size() - 1, 'y') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = CxLogLine("2026-12-10 11:29:58.123", MsgLog, "wendle_ctrl.cpp", 42, c.text);
    EXPECT_EQ(line, c.line);
    // Whatever the text, the whole line, CR LF included, stays within CXLOG_LINE_UNITS UTF-16
    // units.
    EXPECT_LE(Utf16Length(line), CXLOG_LINE_UNITS);
  }
  // The level is written by its name between blanks.
  EXPECT_NE(CxLogLine("t", ErrLog, "f", 1, "x").find(" ErrLog "), std::string::npos);
}

// Twenty bytes make one full row of 16 and a short row of 4. Both rows must still be 74 characters
// before their CR LF, so the short row is padded.
TEST(CxLogLineTest, HexDumpLinesAre76Characters) {
  std::vector<uint8_t> data;
  // After 'A' and 0x7F, each byte is i*13 cut to a byte: i=2 gives 26 (0x1A) and i=3 gives 39
  // (0x27).
  for (int i = 0; i < 20; ++i) data.push_back(static_cast<uint8_t>(i == 0 ? 'A' : i == 1 ? 0x7F : i * 13));
  const std::vector<std::string> lines = Lines(CxLogHexDump(data.data(), data.size()));
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& l : lines) EXPECT_EQ(Utf16Length(l) + 2, 76u) << l;
  // A row starts with an eight-digit hex offset, a colon and a blank, followed by two hex digits
  // and a blank for each byte.
  EXPECT_EQ(lines[0].substr(0, 22), "00000000: 41 7F 1A 27 ");
  EXPECT_EQ(lines[1].substr(0, 10), "00000010: ");
  // Past the block: three blanks a byte, one blank a character.
  EXPECT_EQ(lines[1].substr(10 + 4 * 3, 12 * 3), std::string(36, ' '));
  // The offset takes 10 characters and the 16 bytes take 48 more, so the character part of the
  // first row starts at column 58. 'A' shows as itself and the two control bytes as blanks.
  EXPECT_EQ(lines[0].substr(58, 3), "A  ");  // 0x7F and 0x1A are control characters
  // A zero length gives no text at all, not an empty row.
  EXPECT_TRUE(CxLogHexDump(data.data(), 0).empty());
}

// Eight threads write 200 records each through one CxLog. Each record must come out exactly once,
// whole and on its own line, and no second byte-order mark may appear.
TEST(CxLogTest, EveryRecordOfEightThreadsOnceAndOneMark) {
  vqtest::TempRoot root;
  const std::string path = root.At("/logs/Wendle.log");
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  {
    CxLog log(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kRecords; ++i) {
          const std::string text = "t" + std::to_string(t) + " r" + std::to_string(i);
          // Only the last part of the path, x.cpp, reaches the line. The line number passed is i,
          // the same number as the text's r part.
          log.Log("/src/Code/Wendle/x.cpp", nullptr, i, WrnLog, text.c_str());
        }
      });
    }
    for (auto& th : threads) th.join();
    // Destroyed with records still queued: they are written first.
  }
  int marks = 0;
  const std::vector<std::string> lines = Lines(FileText(path, &marks));
  EXPECT_EQ(marks, 0);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));
  // Group 1 is the line number, group 2 the thread and group 3 the record.
  const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} WrnLog x\.cpp\((\d+)\): t(\d) r(\d+))");
  std::map<std::string, int> seen;
  std::map<int, int> lastOfThread;
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
    // The line number was passed as i, so it must equal the record number in the text.
    EXPECT_EQ(m[1].str(), m[3].str());
    ++seen[m[2].str() + "/" + m[3].str()];
    // A thread's records keep their order.
    const int t = std::stoi(m[2].str()), r = std::stoi(m[3].str());
    if (lastOfThread.count(t)) {
      EXPECT_GT(r, lastOfThread[t]);
    }
    lastOfThread[t] = r;
  }
  // Having 1600 lines and 1600 distinct thread/record keys together rules out both lost and
  // doubled records.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords));
}

// A record with data is followed by its hex dump. A record with null file, function and text still
// writes a line, with nothing before the line number.
TEST(CxLogTest, DataFollowsItsLine) {
  vqtest::TempRoot root;
  const std::string path = root.At("/Wendle.log");
  {
    CxLog log(path);
    const uint8_t data[] = {'h', 'i', 0, 1};
    // Backslashes also separate path parts, so only c.cpp is kept. The four data bytes fill one
    // dump row.
    log.Log("a\\b\\c.cpp", "Fn", 7, MsgLog, "with data", data, sizeof data);
    log.Log(nullptr, nullptr, 8, EcpLog, nullptr);
    log.Flush();
  }
  const std::vector<std::string> lines = Lines(FileText(path));
  // The three lines are the first record, its single dump row and the second record.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" MsgLog c.cpp(7): with data"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].substr(0, 22), "00000000: 68 69 00 01 ");
  // The null file name leaves only the line number in parentheses.
  EXPECT_NE(lines[2].find(" EcpLog (8): "), std::string::npos) << lines[2];
}

// Both a new file and one left readable by everyone must have mode 0600 after CxLog has written to
// them, and the other user must fail to read them.
TEST(CxLogTest, OnlyItsOwnerReadsTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: reads as uid 65534";
  vqtest::TempRoot root;
  // The root is opened to others so that a refused read can only come from the file's own mode,
  // not from its folders.
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string fresh = root.At("/Wendle.log");
  // An older version's file, readable by everyone.
  const std::string old = root.At("/old/Wendle.log");
  std::filesystem::create_directories(root.At("/old"));
  // Only the mark, as an earlier file would start.
  vqtest::WriteFileBytes(old, "\xFF\xFE");
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
  const std::string control = root.At("/old/readable");
  vqtest::WriteFileBytes(control, "x");
  ASSERT_EQ(::chmod(control.c_str(), 0644), 0);
  // A file of mode 0644 beside the old log shows the other user can reach this folder, so a later
  // refusal is due to the log file itself.
  ASSERT_TRUE(vqtest::OtherUserCanRead(control)) << "the folders must let the other user through";
  for (const std::string& path : {fresh, old}) {
    SCOPED_TRACE(path);
    {
      CxLog log(path);
      log.Log("a.cpp", nullptr, 1, MsgLog, "page text");
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner's read and write bits remain; the group and others bits are cleared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(vqtest::OtherUserCanRead(path));
    // The record is still written to a file that already existed.
    EXPECT_NE(FileText(path).find("page text"), std::string::npos);
  }
}

// Two forked processes each append 300 records to a file the parent has already started. All lines
// must be whole and the mark must not be written again.
TEST(CxLogTest, TwoProcessesAppendToOneFile) {
  vqtest::TempRoot root;
  const std::string path = root.At("/Wendle.log");
  // One record written before the others come, so the file has its mark.
  {
    CxLog log(path);
    log.Log("first.cpp", nullptr, 1, MsgLog, "first");
  }
  constexpr int kRecords = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      {
        CxLog log(path);
        for (int i = 0; i < kRecords; ++i) {
          const std::string text = "p" + std::to_string(p) + " " + std::to_string(i);
          log.Log("child.cpp", nullptr, i, MsgLog, text.c_str());
          // Flushing every 50 records sends each child's records to the file in several pieces
          // during its run, not all at its end.
          if (i % 50 == 0) log.Flush();
        }
      }
      // _exit ends the child without running exit handlers or static destructors inherited from
      // the test process.
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int marks = 0;
  const std::vector<std::string> lines = Lines(FileText(path, &marks));
  EXPECT_EQ(marks, 0);
  // The parent's first line plus 2 × 300 child records makes 601 lines.
  ASSERT_EQ(lines.size(), 1u + 2 * kRecords);
  EXPECT_NE(lines[0].find("first"), std::string::npos);
  std::map<std::string, int> seen;
  // The text after "): " is "p<process> <i>", so 600 distinct texts mean every child record landed
  // exactly once.
  for (size_t i = 1; i < lines.size(); ++i) ++seen[lines[i].substr(lines[i].find("): ") + 3)];
  EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kRecords));
}

}  // namespace
