/*
 * Tests the logger. Each LogPrint line is stamped through an injected LogStamp and written to the
 * log file as UTF-16LE, with no byte-order mark and ending in CR LF. The same line is also kept as
 * UTF-8 in an in-memory queue that LogGetQueuedText reads back. The helpers encode, decode and
 * split UTF-16LE independently of the code under test, and they read modes and set file ages. The
 * fixture runs LogInit(nullptr) with a fixed stamp before each test and LogCleanup with an empty
 * stamp after it, so queue and hooks never carry between tests.
 */
#include "support/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/other_user_read.h"
#include "common/run_as_user.h"
#include "common/temp_root.h"
#include "platform/paths/paths.h"

namespace {

// ASCII text as UTF-16LE bytes, spelled out apart from the code under test.
std::string Wide(const std::string& ascii) {
  // This is correct only for ASCII: each byte is followed by a zero high byte, so "ab" becomes
  // 'a',0,'b',0.
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::u16string DecodeLe(const std::string& bytes) {
  std::u16string out;
  // The low byte comes first: bytes 0x41,0x00 give u'A'. The i + 1 bound drops a trailing odd byte
  // instead of reading past the end.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                        (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  return out;
}

// The file's lines without their CR LF; fails on a last line without one.
std::vector<std::u16string> FileLines(const std::string& bytes) {
  // An odd byte count would mean a torn UTF-16 unit somewhere in the file.
  EXPECT_EQ(bytes.size() % 2, 0u);
  const std::u16string text = DecodeLe(bytes);
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(u"\r\n", start);
    if (end == std::u16string::npos) {
      ADD_FAILURE() << "last line has no CR LF";
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // Skips the two units of CR LF to reach the start of the next line.
    start = end + 2;
  }
  return lines;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // lstat reports a symlink's own mode rather than its target's. On failure it returns 0, which
  // matches none of the modes the tests expect.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  return st.st_mode & 07777;
}

// Sets a file's modification time to ageSeconds before now.
void SetAge(const std::string& path, int ageSeconds) {
  const timespec now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
  }();
  // times[0] is the access time and times[1] the modification time. A negative age puts the
  // modification time in the future, which the last retention case relies on.
  const timespec times[2] = {now, {now.tv_sec - ageSeconds, 0}};
  // AT_SYMLINK_NOFOLLOW changes the named entry itself and never a link's target.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string Narrow(const std::u16string& ascii) {
  std::string out;
  // Any non-ASCII unit becomes '?', so lines compare against plain ASCII expectations.
  for (char16_t c : ascii) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

bool HasLoneSurrogate(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A high surrogate counts only when a low surrogate follows it, and the pair is then skipped
    // as one. A low surrogate with no high one before it is lone.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

LogStamp FixedStamp() {
  LogStamp stamp;
  // tm_year counts from 1900 and tm_mon from zero, so the month printed in kPrefixInfo is one
  // higher than the value set here.
  stamp.localTime = [](std::tm& tm, int& milliseconds) {
    tm = {};
    tm.tm_year = 2011 - 1900;
    tm.tm_mon = 6;
    tm.tm_mday = 25;
    tm.tm_hour = 14;
    tm.tm_min = 3;
    tm.tm_sec = 9;
    // The milliseconds show up only in the debug-log stamp, as ".007".
    milliseconds = 7;
    return true;
  };
  // These fixed ids appear in every line as [1520:2044].
  stamp.processId = [] { return 1520ul; };
  stamp.threadId = [] { return 2044ul; };
  return stamp;
}

// The prefix is 42 characters long, which the truncation test subtracts from the 255-unit limit.
const std::string kPrefixInfo = "2011.07.25 14:03:09 LOG_INFO [1520:2044]: ";

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null name selects the default file, which the first test shows to be log.txt in Folder().
    LogInit(nullptr);
    LogSetStamp(FixedStamp());
  }
  void TearDown() override {
    LogCleanup();
    // An empty hook means the real value; ConcurrentLinesStayWhole relies on this for the thread
    // id.
    LogSetStamp({});
  }

  std::string LogBytes() const { return vqtest::ReadFileBytes(LogFilePath()); }
  std::string Folder() const {
    return root_.At("/var/lib/Tarnwickgate/Tarnwickgate Marrowlantern");
  }
  // A sparse log file of the given size, made before the first line.
  void MakeLogFile(const std::string& path, off_t size) const {
    ASSERT_TRUE(platform::paths::CreateDirectories(Folder()));
    vqtest::WriteFileBytes(path, "");
    // truncate extends the empty file to the given size with holes, so a 30 MiB file uses almost
    // no disk.
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
  }
  void UseRotateNumbers(std::vector<int> numbers) {
    LogStamp stamp = FixedStamp();
    // The counter lives in a shared_ptr so it keeps advancing across copies of the lambda. The
    // numbers cycle modulo the list size, so {5, 5, 9} yields 5, 5, 9, 5, and so on.
    auto next = std::make_shared<size_t>(0);
    stamp.rotateNumber = [numbers, next] { return numbers[(*next)++ % numbers.size()]; };
    LogSetStamp(stamp);
  }

  vqtest::TempRoot root_;
};

TEST_F(LogTest, LineHasTheStampAndIsUtf16LeWithoutBom) {
  // "ü" and an emoji outside the BMP check the UTF-16 conversion byte by byte.
  LogPrint(LOG_INFO, "pid %d \xC3\xBC\xF0\x9F\x98\x80", 7);

  EXPECT_EQ(LogFilePath(), Folder() + "/log.txt");
  // The non-ASCII characters are spelled out as raw UTF-16LE units; the emoji takes a surrogate
  // pair of four bytes. The queue keeps the original UTF-8.
  const std::string expected = Wide(kPrefixInfo + "pid 7 ") + std::string("\xFC\x00", 2) +
                               std::string("\x3D\xD8\x00\xDE", 4) + Wide("\r\n");
  EXPECT_EQ(LogBytes(), expected);
  EXPECT_EQ(LogGetQueuedText(), kPrefixInfo + "pid 7 \xC3\xBC\xF0\x9F\x98\x80\r\n");
}

TEST_F(LogTest, TrailingNewlineGivesTheSameLine) {
  // A trailing "\n" is dropped before CR LF is added, so both calls produce the same line instead
  // of one with a doubled break.
  LogPrint(LOG_INFO, "abc\n");
  LogPrint(LOG_INFO, "abc");

  const std::string line = kPrefixInfo + "abc\r\n";
  EXPECT_EQ(LogBytes(), Wide(line + line));
  EXPECT_EQ(LogGetQueuedText(), line + line);
}

TEST_F(LogTest, LevelNames) {
  // Levels outside 0 to 7, such as -1 and 9, are named LOG_DEBUG, just like level 7.
  const std::vector<std::pair<int, std::string>> table = {
      {-1, "LOG_DEBUG"}, {0, "LOG_EMERG"},  {1, "LOG_ALERT"},  {2, "LOG_CRIT"},
      {3, "LOG_ERR"},    {4, "LOG_WARNING"}, {5, "LOG_NOTICE"}, {6, "LOG_INFO"},
      {7, "LOG_DEBUG"},  {9, "LOG_DEBUG"}};
  for (const auto& [level, name] : table) LogPrint(level, "level %d", level);

  const auto lines = FileLines(LogBytes());
  ASSERT_EQ(lines.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(Narrow(lines[i]), "2011.07.25 14:03:09 " + table[i].second +
                                    " [1520:2044]: level " + std::to_string(table[i].first));
  }
}

TEST_F(LogTest, FormatArgumentsAreNeverTakenAsFormat) {
  // The %s and %n inside the argument must come out literally and never be used as format
  // directives.
  LogPrint(LOG_ERR, "Cannot open %s", std::string("100%s%n"));
  EXPECT_EQ(LogGetQueuedText(), "2011.07.25 14:03:09 LOG_ERR [1520:2044]: Cannot open 100%s%n\r\n");
}

TEST_F(LogTest, LongMessageIsCutTo255Units) {
  LogPrint(LOG_INFO, std::string(300, 'x'));

  const auto lines = FileLines(LogBytes());
  ASSERT_EQ(lines.size(), 1u);
  // The limit of 255 units includes the prefix but not CR LF, so 255 - 42 = 213 x's remain.
  EXPECT_EQ(Narrow(lines[0]), kPrefixInfo + std::string(255 - kPrefixInfo.size(), 'x'));
  EXPECT_EQ(LogGetQueuedText(), Narrow(lines[0]) + "\r\n");
}

TEST_F(LogTest, CutNeverSplitsACharacter) {
  struct Case {
    const char* name;
    std::string lead;  // shifts the parity of where the cut falls
    std::string unit;  // one character
  };
  for (const Case& c : {Case{"euro", "", "\xE2\x82\xAC"}, Case{"emoji", "", "\xF0\x9F\x98\x80"},
                        Case{"shifted emoji", "a", "\xF0\x9F\x98\x80"}}) {
    SCOPED_TRACE(c.name);
    // LogCleanup and the file removal give each case an empty queue and a fresh file.
    LogCleanup();
    std::filesystem::remove(LogFilePath());
    std::string message = c.lead;
    for (int i = 0; i < 300; ++i) message += c.unit;
    LogPrint(LOG_INFO, message);

    const auto lines = FileLines(LogBytes());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(HasLoneSurrogate(lines[0]));
    EXPECT_LE(lines[0].size(), 255u);
    // A bound of 254 allows the cut to drop a whole surrogate pair instead of keeping half of it.
    EXPECT_GE(lines[0].size(), 254u);
    const std::string queued = LogGetQueuedText();
    // The byte sequence searched for is what a split character would turn into in the queued
    // UTF-8.
    EXPECT_EQ(queued.find("\xEF\xBF\xBD"), std::string::npos) << "a character was split";
  }
}

TEST_F(LogTest, RotatesAtExactly30MiB) {
  struct Case {
    off_t size;
    bool rotates;
  };
  // 31457280 is 30 * 1024 * 1024. At that size the file is moved aside first; one byte less and
  // the line is appended.
  for (const Case& c : {Case{31457280, true}, Case{31457279, false}}) {
    SCOPED_TRACE(c.size);
    const std::string path = LogFilePath();
    std::filesystem::remove(path);
    // Leftovers from the previous case are removed, and the single rotate number 4242 makes the
    // moved copy's name predictable.
    std::filesystem::remove(path + "4242");
    UseRotateNumbers({4242});
    MakeLogFile(path, c.size);

    LogPrint(LOG_INFO, "after");

    const std::string line = Wide(kPrefixInfo + "after\r\n");
    if (c.rotates) {
      // The moved copy keeps its old size, and the new file holds only the new line.
      EXPECT_EQ(GetFileSizeByName((path + "4242").c_str()), c.size);
      EXPECT_EQ(LogBytes(), line);
    } else {
      EXPECT_EQ(GetFileSizeByName((path + "4242").c_str()), -1);
      EXPECT_EQ(GetFileSizeByName(path.c_str()), static_cast<int64_t>(c.size + line.size()));
    }
  }
}

TEST_F(LogTest, RotationNeverOverwritesAnEarlierRotatedFile) {
  const std::string path = LogFilePath();
  MakeLogFile(path, LOG_ROTATE_SIZE);
  vqtest::WriteFileBytes(path + "5", "keep");
  // The first two draws name files that already exist ("keep", then the same name again), so the
  // rotation keeps drawing until 9 gives an unused name.
  UseRotateNumbers({5, 5, 9});

  LogPrint(LOG_INFO, "after");

  EXPECT_EQ(vqtest::ReadFileBytes(path + "5"), "keep");
  EXPECT_EQ(GetFileSizeByName((path + "9").c_str()), LOG_ROTATE_SIZE);
  EXPECT_EQ(LogBytes(), Wide(kPrefixInfo + "after\r\n"));
}

TEST_F(LogTest, FailedRotationDropsTheLineFromTheFileButQueuesIt) {
  const std::string path = LogFilePath();
  MakeLogFile(path, LOG_ROTATE_SIZE);
  vqtest::WriteFileBytes(path + "5", "keep");
  UseRotateNumbers({5});

  // fd is preset to 123 so the test can see LogOpenFile overwrite it with -1. The only number
  // drawn names an existing file, so the rotation finds no free name.
  int fd = 123;
  EXPECT_EQ(LogOpenFile(fd, path), -1);
  EXPECT_EQ(fd, -1);
  LogPrint(LOG_INFO, "lost");

  EXPECT_EQ(vqtest::ReadFileBytes(path + "5"), "keep");
  // The full-size file stays in place unchanged; the line reaches only the queue.
  EXPECT_EQ(GetFileSizeByName(path.c_str()), LOG_ROTATE_SIZE);
  EXPECT_EQ(LogGetQueuedText(), kPrefixInfo + "lost\r\n");
}

TEST_F(LogTest, AnotherUserReadsNoLogFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: reads as uid 65534";
  // Every folder on the way is open, as the shared log folder is (0755).
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const std::string path = LogFilePath();
  UseRotateNumbers({4242});
  MakeLogFile(path, LOG_ROTATE_SIZE);
  LogPrint(LOG_INFO, "before encap... packet of the channel's user");
  const std::string debugFile = Folder() + "/USBKeyLog.txt";
  AppendDebugLog(debugFile, "step");
  const std::string control = Folder() + "/readable.txt";
  vqtest::WriteFileBytes(control, "x");
  ASSERT_EQ(::chmod(control.c_str(), 0644), 0);

  // The 0644 control file proves that the folders let uid 65534 through, so a failed read below
  // comes from the file's own mode.
  ASSERT_TRUE(vqtest::OtherUserCanRead(control)) << "the folders must let the other user through";
  for (const std::string& file : {path, path + "4242", debugFile}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_FALSE(vqtest::OtherUserCanRead(file));
  }
  // Its owner still reads it, as the log window's detail copy does.
  std::string text;
  // Narrowing to 0600 still lets the owning process read the log back.
  ASSERT_EQ(LogReadFileText(text), 0);
  EXPECT_NE(text.find("packet of the channel's user"), std::string::npos);
}

TEST_F(LogTest, LogFilesLeftOpenByAnOlderVersionAreNarrowedOnlyWhenOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives a file to uid 65534";
  ASSERT_TRUE(platform::paths::CreateDirectories(Folder()));
  const std::string path = LogFilePath();
  const std::string debugFile = Folder() + "/PelldornLog.txt";
  struct File {
    std::string path;
    mode_t before;
    bool othersFile;  // made by uid 65534
    mode_t after;
  };
  // Log files the logger writes to, or moves aside, are narrowed when they are ours: the live
  // file, copies named log.txt plus digits, and the debug file. The .bak file and the file owned
  // by nobody keep their modes.
  const std::vector<File> files = {
      {path, 0644, false, 0600},
      {path + "17", 0644, false, 0600},  // moved aside by the older version
      {path + "18", 0664, false, 0600},
      {path + "19", 0640, true, 0640},   // another user's file is left to its owner
      {path + ".bak", 0644, false, 0644},  // not a log file of ours
      {debugFile, 0644, false, 0600},
  };
  for (const File& f : files) {
    vqtest::WriteFileBytes(f.path, Wide("old\r\n"));
    ASSERT_EQ(::chmod(f.path.c_str(), f.before), 0);
    if (f.othersFile) ASSERT_EQ(::chown(f.path.c_str(), vqtest::kNobodyUid, vqtest::kNobodyGid), 0);
  }

  LogPrint(LOG_INFO, "new");
  AppendDebugLog(debugFile, "new");

  for (const File& f : files) EXPECT_EQ(ModeOf(f.path), f.after) << f.path;
  // Existing content is kept and the new line is appended.
  EXPECT_EQ(LogBytes(), Wide("old\r\n" + kPrefixInfo + "new\r\n"));
  // The debug-log stamp uses dashes, includes the milliseconds from the hook, and is followed by
  // four spaces.
  EXPECT_EQ(vqtest::ReadFileBytes(debugFile), Wide("old\r\n2011-07-25 14:03:09.007    new\r\n"));

  // A debug file name that is a link: written through, its target's mode
  // left alone (it may be any file of ours).
  const std::string target = Folder() + "/target.txt";
  vqtest::WriteFileBytes(target, "");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  std::filesystem::create_symlink(target, Folder() + "/linked.txt");
  // The write goes through the link (the target gets content), but the target's mode is left
  // unchanged.
  AppendDebugLog(Folder() + "/linked.txt", "through");
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_NE(vqtest::ReadFileBytes(target), "");
}

TEST_F(LogTest, RotationKeepsTheNewestMovedFilesAndNothingElseIsRemoved) {
  // Names that are not the log file's moved copies, and a folder with such
  // a name: never removed, never counted.
  const std::vector<std::string> bystanders = {"log.txt.bak", "log.txt1a", "log.txt-3", "Xlog.txt5",
                                               "other.txt5",  "log.tx5",   "readme"};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> movedBefore;  // name, age in seconds
    std::set<std::string> kept;                            // moved files left afterwards
  };
  // The cases expect at most four moved files: the one just moved plus the three newest others by
  // modification time. For example, of six earlier files only those aged 100, 200 and 300 seconds
  // survive.
  const std::vector<Case> cases = {
      {"none before", {}, {"log.txt4242"}},
      {"below the bound", {{"log.txt1", 100}, {"log.txt2", 200}},
       {"log.txt1", "log.txt2", "log.txt4242"}},
      {"at the bound",
       {{"log.txt1", 100}, {"log.txt2", 200}, {"log.txt3", 300}},
       {"log.txt1", "log.txt2", "log.txt3", "log.txt4242"}},
      {"past the bound, oldest by time not by name",
       {{"log.txt9", 600}, {"log.txt1", 100}, {"log.txt30000", 500}, {"log.txt5", 300},
        {"log.txt00", 200}, {"log.txt7", 400}},
       {"log.txt1", "log.txt00", "log.txt5", "log.txt4242"}},
      {"the file just moved is kept even when the others look newer",
       {{"log.txt1", -100}, {"log.txt2", -200}, {"log.txt3", -300}, {"log.txt4", -400}},
       {"log.txt2", "log.txt3", "log.txt4", "log.txt4242"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder with bystander files and a directory whose name looks
    // like a moved copy.
    std::filesystem::remove_all(Folder());
    ASSERT_TRUE(platform::paths::CreateDirectories(Folder()));
    for (const std::string& name : bystanders) vqtest::WriteFileBytes(Folder() + "/" + name, "keep");
    ASSERT_TRUE(std::filesystem::create_directory(Folder() + "/log.txt88"));
    for (const auto& [name, age] : c.movedBefore) {
      vqtest::WriteFileBytes(Folder() + "/" + name, "old");
      SetAge(Folder() + "/" + name, age);
    }
    UseRotateNumbers({4242});
    MakeLogFile(LogFilePath(), LOG_ROTATE_SIZE);

    LogPrint(LOG_INFO, "after");

    std::set<std::string> moved;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      const std::string name = entry.path().filename().string();
      // Only regular files named log.txt followed by one or more digits are counted, so
      // "log.txt00" counts and "log.txt1a" does not.
      if (entry.is_regular_file() && name.rfind("log.txt", 0) == 0 && name.size() > 7 &&
          name.find_first_not_of("0123456789", 7) == std::string::npos) {
        moved.insert(name);
      }
    }
    EXPECT_EQ(moved, c.kept);
    EXPECT_LE(moved.size(), static_cast<size_t>(LOG_ROTATED_KEPT));
    for (const std::string& name : bystanders) EXPECT_EQ(vqtest::ReadFileBytes(Folder() + "/" + name), "keep") << name;
    EXPECT_TRUE(std::filesystem::is_directory(Folder() + "/log.txt88"));
    EXPECT_EQ(LogBytes(), Wide(kPrefixInfo + "after\r\n"));
  }
}

TEST_F(LogTest, WriteLineKeepsExistingContent) {
  const std::string path = LogFilePath();
  ASSERT_TRUE(platform::paths::CreateDirectories(Folder()));
  vqtest::WriteFileBytes(path, Wide("old\r\n"));

  // The "\n" is turned into CR LF, and 0 means the append succeeded.
  EXPECT_EQ(WriteLine("new\n"), 0);

  EXPECT_EQ(LogBytes(), Wide("old\r\nnew\r\n"));
}

TEST_F(LogTest, FolderThatCannotBeMadeFailsTheWriteButTheLineIsQueued) {
  // A plain file where the common application data folder should be.
  std::filesystem::create_directories(root_.At("/var"));
  // /var/lib is a plain file here, so Folder() cannot be created and WriteLine returns -1.
  vqtest::WriteFileBytes(root_.At("/var/lib"), "x");

  EXPECT_EQ(WriteLine("x"), -1);
  LogPrint(LOG_INFO, "queued");
  EXPECT_EQ(LogGetQueuedText(), kPrefixInfo + "queued\r\n");
}

TEST_F(LogTest, FailedWriteIsReportedOnStdout) {
  ASSERT_TRUE(platform::paths::CreateDirectories(Folder()));
  // Writes to /dev/full fail for lack of space, so the error message reaches stdout.
  std::filesystem::create_symlink("/dev/full", LogFilePath());

  testing::internal::CaptureStdout();
  LogPrint(LOG_INFO, "no room");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WriteLine error\n");
}

TEST_F(LogTest, InitWithAFileNameWritesThatFile) {
  // The given name replaces log.txt but stays in the same folder.
  LogInit("other.txt");
  LogPrint(LOG_INFO, "abc");
  EXPECT_EQ(LogFilePath(), Folder() + "/other.txt");
  EXPECT_EQ(vqtest::ReadFileBytes(Folder() + "/other.txt"), Wide(kPrefixInfo + "abc\r\n"));
  EXPECT_FALSE(std::filesystem::exists(Folder() + "/log.txt"));
}

TEST_F(LogTest, QueueKeepsTheNewest250LinesOldestFirst) {
  EXPECT_EQ(LogGetQueuedText(), "");
  for (int i = 0; i < 251; ++i) LogPrint(LOG_INFO, "line %d", i);

  std::string expected;
  for (int i = 1; i < 251; ++i) expected += kPrefixInfo + "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(LogGetQueuedText(), expected);

  // LogCleanup returns 0 and empties the queue.
  EXPECT_EQ(LogCleanup(), 0);
  EXPECT_EQ(LogGetQueuedText(), "");
}

TEST_F(LogTest, ClearQueueEmptiesTheQueueAndLeavesTheFile) {
  LogPrint(LOG_INFO, "kept in the file");
  LogClearQueue();
  EXPECT_EQ(LogGetQueuedText(), "");
  EXPECT_EQ(LogBytes(), Wide(kPrefixInfo + "kept in the file\r\n"));
  LogPrint(LOG_INFO, "next");
  EXPECT_EQ(LogGetQueuedText(), kPrefixInfo + "next\r\n");
}

TEST_F(LogTest, ReadFileTextGivesTheWholeFileAsUtf8) {
  std::string text = "left over";
  // A missing file gives ENOENT and clears any text already in the buffer.
  EXPECT_EQ(LogReadFileText(text), ENOENT);
  EXPECT_EQ(text, "");
  LogPrint(LOG_INFO, "caf\xC3\xA9");
  LogPrint(LOG_INFO, "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80");
  ASSERT_EQ(LogReadFileText(text), 0);
  EXPECT_EQ(text, kPrefixInfo + "caf\xC3\xA9\r\n" + kPrefixInfo + "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\r\n");
  // A file that starts with a byte-order mark reads without it.
  vqtest::WriteFileBytes(LogFilePath(), "\xFF\xFE" + Wide("x\r\n"));
  ASSERT_EQ(LogReadFileText(text), 0);
  EXPECT_EQ(text, "x\r\n");
}

TEST_F(LogTest, HexDumpOf20Bytes) {
  // Exactly 20 bytes on the heap, so that ASan sees any read past them.
  const std::string text = std::string("ABCDEFGHIJKLMNOP") + std::string("\x00\x7f \x7e", 4);
  const std::vector<uint8_t> data(text.begin(), text.end());
  ASSERT_EQ(data.size(), 20u);

  LogHexDump("reply", data.data(), static_cast<int>(data.size()));

  const std::string row1 =
      "00000000: 41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50    ABCDEFGH IJKLMNOP";
  // Row 2 shows 4 bytes and pads the 12 missing ones: 12 * 3 + 1 for the middle gap + 4 before the
  // text column gives 41 spaces. The text column is 16 characters plus its gap, so 17 - 4 = 13
  // trailing spaces. Unprintable bytes show as '.'.
  const std::string row2 = "00000010: 00 7f 20 7e" + std::string(41, ' ') + ".. ~" +
                           std::string(13, ' ');
  ASSERT_EQ(row1.size(), row2.size());
  // The title line is logged at LOG_DEBUG with the length in parentheses; the rows are logged at
  // LOG_INFO.
  EXPECT_EQ(LogGetQueuedText(), "2011.07.25 14:03:09 LOG_DEBUG [1520:2044]: reply (20):\r\n" +
                                    kPrefixInfo + row1 + "\r\n" + kPrefixInfo + row2 + "\r\n");
}

TEST_F(LogTest, HexDumpWithoutDataLogsOnlyTheTitle) {
  // A zero or negative length logs only the title, and a null title prints as empty text.
  for (int length : {0, -3}) {
    LogCleanup();
    LogHexDump(nullptr, nullptr, length);
    EXPECT_EQ(LogGetQueuedText(), "2011.07.25 14:03:09 LOG_DEBUG [1520:2044]:  (" +
                                      std::to_string(length) + "):\r\n");
  }
}

TEST_F(LogTest, DebugLogWritesBomOnlyOnANewFile) {
  const std::string path = root_.At("/tmp/debug.txt");
  AppendDebugLog(path, "step %d", 1);
  AppendDebugLog(path, "step %d", 2);

  // The FF FE mark is written only when the debug file is created.
  EXPECT_EQ(vqtest::ReadFileBytes(path), "\xFF\xFE" + Wide("2011-07-25 14:03:09.007    step 1\r\n") +
                                             Wide("2011-07-25 14:03:09.007    step 2\r\n"));

  const std::string existing = root_.At("/tmp/existing.txt");
  vqtest::WriteFileBytes(existing, Wide("x"));
  AppendDebugLog(existing, "step");
  // An existing file is appended to with no mark, even mid-line.
  EXPECT_EQ(vqtest::ReadFileBytes(existing), Wide("x2011-07-25 14:03:09.007    step\r\n"));
}

TEST_F(LogTest, LongDebugLineStillEndsInCrLf) {
  const std::string path = root_.At("/tmp/debug.txt");
  AppendDebugLog(path, std::string(2000, 'y'));
  AppendDebugLog(path, "next");

  const std::string bytes = vqtest::ReadFileBytes(path);
  ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const auto lines = FileLines(bytes.substr(2));
  ASSERT_EQ(lines.size(), 2u);
  // The cut keeps the line plus CR LF at DEBUG_LOG_LINE_UNITS - 1 units, so the line ending
  // survives a cut.
  EXPECT_EQ(lines[0].size() + 2, DEBUG_LOG_LINE_UNITS - 1);
  EXPECT_EQ(Narrow(lines[1]), "2011-07-25 14:03:09.007    next");
}

TEST_F(LogTest, GetFileSizeByName) {
  // A null name and a missing file both give -1.
  EXPECT_EQ(GetFileSizeByName(nullptr), -1);
  EXPECT_EQ(GetFileSizeByName(root_.At("/missing").c_str()), -1);
  vqtest::WriteFileBytes(root_.At("/five"), "12345");
  EXPECT_EQ(GetFileSizeByName(root_.At("/five").c_str()), 5);
}

TEST_F(LogTest, SetCurrentDirToModuleDir) {
  const auto before = std::filesystem::current_path();
  EXPECT_EQ(SetCurrentDirToModuleDir(), 0);
  EXPECT_EQ(std::filesystem::current_path(),
            std::filesystem::canonical("/proc/self/exe").parent_path());
  // The old working directory is restored so later tests see the same one.
  std::filesystem::current_path(before);
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  LogStamp stamp = FixedStamp();
  // With the real thread id, lines from different threads differ.
  stamp.threadId = {};  // the real thread id
  LogSetStamp(stamp);

  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  {
    // std::jthread joins when it goes out of scope, so every write has finished before the file is
    // read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Lengths vary so that a torn write would show as a broken line.
        for (int i = 0; i < kLines; ++i)
          LogPrint(LOG_INFO, "t%d i%d %s", t, i, std::string(static_cast<size_t>(i % 50), 'z'));
      });
    }
  }

  const auto lines = FileLines(LogBytes());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::pair<int, int>> seen;
  for (const auto& wide : lines) {
    const std::string line = Narrow(wide);
    int t = -1, i = -1;
    unsigned long tid = 0;
    char tail[64] = {};
    const int fields = std::sscanf(
        line.c_str(), "2011.07.25 14:03:09 LOG_INFO [1520:%lu]: t%d i%d %63s", &tid, &t, &i, tail);
    // %63s matches nothing when the tail is empty (i % 50 == 0), which leaves 3 fields.
    ASSERT_EQ(fields, i % 50 == 0 ? 3 : 4) << line;
    EXPECT_EQ(std::string(tail), std::string(static_cast<size_t>(i % 50), 'z')) << line;
    // Each (t, i) pair must appear exactly once, so no line is lost, doubled or torn.
    EXPECT_TRUE(seen.insert({t, i}).second) << line;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
  const std::string queued = LogGetQueuedText();
  size_t count = 0;
  for (size_t p = queued.find("\r\n"); p != std::string::npos; p = queued.find("\r\n", p + 2))
    ++count;
  // 1600 lines far exceed the queue, so it must be exactly full.
  EXPECT_EQ(count, static_cast<size_t>(LOG_QUEUE_LINES));
}

}  // namespace
