/*
 * Tests for regfile's conversion of .reg text to and from the registry. ImportText parses a whole
 * file image and writes its keys and values. ExportText and ExportFile render a key subtree back
 * to text in a chosen format. Results are read back through reg::Key. Helpers build UTF-16LE 5.00
 * images from UTF-8 bodies, list a key's values in enumeration order, and empty both hives. The
 * index-based checks expect EnumValue to list values in the order they were written. The tool
 * tests exist only when VQREGEDIT_PATH is defined; they run that program as a child process.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/temp_root.h"
#include "platform/registry/registry.h"
#include "platform/win32/win32_error.h"
#include "support/registry_value.h"
#include "support/text_convert.h"
#include "support/utf16.h"
#include "tools/vqregedit/reg_file.h"

namespace reg = platform::registry;
using platform::ERROR_SUCCESS;

namespace {

// A 5.00 file image of UTF-8 text (CR LF lines, UTF-16LE, byte-order mark).
std::string Regedit5(const std::string& body) {
  // The header and a blank line come first. A CR is then put before every LF, so "a\nb" becomes
  // "a\r\nb". A body that already holds CR LF would therefore come out as CR CR LF.
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (char c : body) {
    if (c == '\n') text += '\r';
    text += c;
  }
  // FF FE is the UTF-16LE byte-order mark; the text goes UTF-8 to wide to little-endian bytes
  // after it.
  return "\xFF\xFE" + Utf16LeBytes(Utf8ToWide(text));
}

// A failed open is only an EXPECT failure naming the path, so the test goes on. Values are then
// read by index from 0 until EnumValue stops returning ERROR_SUCCESS.
std::vector<reg::Value> ValuesOf(reg::RootKey root, const std::string& path) {
  reg::Key key;
  EXPECT_EQ(reg::Key::Open(root, path, reg::Access::Read, key), ERROR_SUCCESS) << path;
  std::vector<reg::Value> values;
  reg::Value v;
  for (uint32_t i = 0; key.EnumValue(i, v) == ERROR_SUCCESS; ++i) values.push_back(v);
  return values;
}

// Any error from a read-only open, not only file-not-found, counts as the key being absent.
bool KeyExists(reg::RootKey root, const std::string& path) {
  reg::Key key;
  return reg::Key::Open(root, path, reg::Access::Read, key) == ERROR_SUCCESS;
}

// Turns a brace list into a byte vector so it compares directly with Value::data.
std::vector<uint8_t> B(std::initializer_list<uint8_t> b) { return b; }

// Each test gets its own vqtest::TempRoot; file paths for exports and the tool are built under it
// with At.
class RegFileTest : public ::testing::Test {
 protected:
  vqtest::TempRoot root_;
};

TEST_F(RegFileTest, ImportsEveryValueForm) {
  // Covers a comment line and escaped backslashes and quotes. Also a default value (@), dword,
  // plain hex, and hex(7). Also a hex list continued by a trailing backslash onto an indented
  // line, an empty hex(0), a blank line, and the HKCU short root name.
  const std::string body =
      "; install keys\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product]\n"
      "\"QIMBO_HOME\"=\"C:\\\\Program Files\\\\\\\"Q\\\"\"\n"
      "@=\"default \xE4\xB8\xAD\"\n"
      "\"Count\"=dword:0000002A\n"
      "\"Blob\"=hex:00,ff,10\n"
      "\"List\"=hex(7):41,00,00,00,42,00,00,00,00,00\n"
      "\"Wrapped\"=hex(3):01,02,\\\n"
      "  03,04\n"
      "\"None\"=hex(0):\n"
      "\n"
      "[HKCU\\Software\\Vendor]\n"
      "\"User\"=\"u\"\n";
  std::string message;
  // ImportText takes the raw image, byte-order mark included; on failure message holds a
  // description.
  ASSERT_EQ(regfile::ImportText(Regedit5(body), &message), ERROR_SUCCESS) << message;

  const std::vector<reg::Value> values = ValuesOf(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product");
  ASSERT_EQ(values.size(), 7u);
  EXPECT_EQ(values[0].name, "QIMBO_HOME");
  EXPECT_EQ(values[0].type, reg::REG_SZ);
  EXPECT_EQ(values[0].data, RegSzBytes("C:\\Program Files\\\"Q\"", true));
  EXPECT_EQ(values[1].name, "");
  EXPECT_EQ(RegSzText(values[1].data), "default \xE4\xB8\xAD");
  EXPECT_EQ(values[2].type, reg::REG_DWORD);
  // dword:0000002A is stored little-endian as 2A 00 00 00.
  EXPECT_EQ(values[2].data, B({0x2A, 0, 0, 0}));
  EXPECT_EQ(values[3].type, reg::REG_BINARY);
  EXPECT_EQ(values[3].data, B({0, 0xFF, 0x10}));
  EXPECT_EQ(values[4].type, reg::REG_MULTI_SZ);
  // The hex(7) bytes are UTF-16LE: "A", NUL, "B", NUL, then the closing NUL.
  EXPECT_EQ(RegMultiSzStrings(values[4].data), (std::vector<std::string>{"A", "B"}));
  // "01,02,\" and "  03,04" join into one list, with the continuation's leading blanks skipped.
  EXPECT_EQ(values[5].data, B({1, 2, 3, 4}));
  EXPECT_EQ(values[6].type, reg::REG_NONE);
  EXPECT_TRUE(values[6].data.empty());
  // The short root name HKCU resolves to HKEY_CURRENT_USER.
  EXPECT_EQ(ValuesOf(reg::HKEY_CURRENT_USER, "Software\\Vendor").size(), 1u);
}

TEST_F(RegFileTest, DeletesKeysAndValues) {
  ASSERT_EQ(regfile::ImportText(Regedit5("[HKEY_LOCAL_MACHINE\\A\\B\\C]\n\"v\"=\"1\"\n"
                                         "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n\"y\"=\"2\"\n"),
                                nullptr),
            ERROR_SUCCESS);
  std::string message;
  // [-key] removes a key with everything under it. Deleting a key that doesn't exist, or "name"=-
  // for a missing value, must still succeed.
  ASSERT_EQ(regfile::ImportText(Regedit5("[-HKEY_LOCAL_MACHINE\\A\\B]\n"
                                         "[-HKEY_LOCAL_MACHINE\\Never\\There]\n"
                                         "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=-\n\"missing\"=-\n"),
                                &message),
            ERROR_SUCCESS)
      << message;
  // Deleting A\B takes A\B\C with it; A keeps only y.
  EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, "A\\B"));
  const std::vector<reg::Value> values = ValuesOf(reg::HKEY_LOCAL_MACHINE, "A");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "y");
}

TEST_F(RegFileTest, MalformedFilesChangeNothing) {
  // Each body is invalid in one way. In order: a value before any key, a non-hex digit, an
  // unterminated string, a nine-digit dword, an unquoted name, the file ending after a
  // continuation, an HKEY_USERS root, a missing bracket, deleting a root, and a value after a
  // delete header.
  const char* bodies[] = {
      "\"v\"=\"value before any key\"\n",
      "[HKEY_LOCAL_MACHINE\\Made]\n\"v\"=hex:1,zz\n",
      "[HKEY_LOCAL_MACHINE\\Made]\n\"v\"=\"no end\n",
      "[HKEY_LOCAL_MACHINE\\Made]\n\"v\"=dword:123456789\n",
      "[HKEY_LOCAL_MACHINE\\Made]\nv=\"unquoted name\"\n",
      "[HKEY_LOCAL_MACHINE\\Made]\n\"v\"=hex:01,\\",  // the file ends inside the data
      "[HKEY_LOCAL_MACHINE\\Made]\n[HKEY_USERS\\Other]\n",
      "[HKEY_LOCAL_MACHINE\\Made\n",
      "[-HKEY_LOCAL_MACHINE]\n",
      "[HKEY_LOCAL_MACHINE\\Made]\n[-HKEY_LOCAL_MACHINE\\Made]\n\"v\"=\"after a delete\"\n",
  };
  for (const char* body : bodies) {
    std::string message;
    EXPECT_EQ(regfile::ImportText(Regedit5(body), &message), platform::ERROR_INVALID_DATA) << body;
    // The message must point at a line, so it contains "line ".
    EXPECT_NE(message.find("line "), std::string::npos) << message;
    // Several bodies start with a valid [HKEY_LOCAL_MACHINE\Made] header before the bad line. The
    // key must still be absent, so a failing file changes nothing.
    EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, "Made")) << body;
  }
  // Text with neither byte-order mark nor 5.00 header is rejected; a null message pointer is
  // accepted.
  EXPECT_EQ(regfile::ImportText("not a registry file\r\n", nullptr), platform::ERROR_INVALID_DATA);
}

// Every kind of value, written through the registry layer, survives an
// export and an import into an emptied tree byte for byte.
class RegFileRoundTripTest : public RegFileTest, public ::testing::WithParamInterface<regfile::Format> {};

TEST_P(RegFileRoundTripTest, ExportThenImportGivesTheSameTree) {
  // 300 bytes of i*7 cut to 8 bits; for example i=37 gives 259, stored as 3.
  std::vector<uint8_t> longBlob(300);
  for (size_t i = 0; i < longBlob.size(); ++i) longBlob[i] = static_cast<uint8_t>(i * 7);
  // Names with quotes, backslashes and the empty default name; REG_EXPAND_SZ, multi-string, CR LF
  // inside a string, REG_QWORD, REG_NONE, and a DWORD holding only two bytes that must come back
  // as those two bytes.
  const std::vector<reg::Value> values = {
      {"Text", reg::REG_SZ, RegSzBytes("C:\\Tarnwick \"Gate\" \xC3\xA9", true)},
      {"", reg::REG_SZ, RegSzBytes("default", true)},
      {"Name \"quoted\" \\ back", reg::REG_DWORD, RegDwordBytes(0xDEADBEEF)},
      {"Expand", reg::REG_EXPAND_SZ, RegSzBytes("%HOME%\\x", true)},
      {"Multi", reg::REG_MULTI_SZ, RegMultiSzBytes({"one", "two \xC3\xA9"})},
      {"Lines", reg::REG_SZ, RegSzBytes("two\r\nlines", true)},
      {"Blob", reg::REG_BINARY, longBlob},
      {"Short dword", reg::REG_DWORD, B({1, 2})},
      {"Q", reg::REG_QWORD, B({1, 2, 3, 4, 5, 6, 7, 8})},
      {"Nothing", reg::REG_NONE, {}},
  };
  {
    // The block ends the write handles' lifetime before the export and the delete.
    reg::Key key, sub;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Round", reg::Access::Write, key), ERROR_SUCCESS);
    for (const reg::Value& v : values) ASSERT_EQ(key.SetValue(v.name, v.type, v.data), ERROR_SUCCESS);
    ASSERT_EQ(key.CreateSubKey("Sub\\Deeper \xC3\xA9", reg::Access::Write, sub), ERROR_SUCCESS);
    ASSERT_EQ(sub.SetValue("d", reg::REG_DWORD, RegDwordBytes(5)), ERROR_SUCCESS);
  }
  std::string file;
  ASSERT_EQ(regfile::ExportText(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Round", GetParam(), file), ERROR_SUCCESS);
  reg::Key root;
  ASSERT_EQ(reg::Key::Open(reg::HKEY_LOCAL_MACHINE, "", reg::Access::Write, root), ERROR_SUCCESS);
  // Deleting the exported tree makes the import recreate every key and value from the text alone.
  ASSERT_EQ(root.DeleteTree("SOFTWARE\\Round"), ERROR_SUCCESS);

  std::string message;
  ASSERT_EQ(regfile::ImportText(file, &message), ERROR_SUCCESS) << message;
  const std::vector<reg::Value> back = ValuesOf(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Round");
  // Compared by index, so the import must also keep the order values were written in.
  ASSERT_EQ(back.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(back[i].name, values[i].name);
    EXPECT_EQ(back[i].type, values[i].type) << values[i].name;
    EXPECT_EQ(back[i].data, values[i].data) << values[i].name;
  }
  // "Sub\\Deeper ..." passed to CreateSubKey gave two nested levels, and the import must rebuild
  // both.
  const std::vector<reg::Value> deep = ValuesOf(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Round\\Sub\\Deeper \xC3\xA9");
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0].data, RegDwordBytes(5));
}

// The round trip runs once in each format.
INSTANTIATE_TEST_SUITE_P(Formats, RegFileRoundTripTest,
                         ::testing::Values(regfile::Format::Regedit5, regfile::Format::Regedit4));

TEST_F(RegFileTest, ExportLooksLikeTheEditorsText) {
  reg::Key key;
  ASSERT_EQ(reg::Key::Create(reg::HKEY_CURRENT_USER, "Software\\Look", reg::Access::Write, key), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue("s", reg::REG_SZ, RegSzBytes("v", false)), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue("d", reg::REG_DWORD, RegDwordBytes(16)), ERROR_SUCCESS);
  std::string file;
  ASSERT_EQ(regfile::ExportText(reg::HKEY_CURRENT_USER, "Software\\Look", regfile::Format::Regedit4, file),
            ERROR_SUCCESS);
  // The exact REGEDIT4 text has CR LF lines and values in written order. 16 is written as eight
  // hex digits, 00000010, and a blank line follows the key's last value.
  EXPECT_EQ(file,
            "REGEDIT4\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Look]\r\n"
            "\"s\"=\"v\"\r\n"
            "\"d\"=dword:00000010\r\n\r\n");
}

TEST_F(RegFileTest, Regedit4IsInTheAnsiCodePage) {
  // The code page is set to CP1252 and restored before any ASSERT, since a failing ASSERT returns
  // from the test and would leave it changed.
  const std::string previous = CodePageName(CodePage::Ansi);
  ASSERT_TRUE(SetCodePage(CodePage::Ansi, "CP1252"));
  // The key, value name and data are single CP1252 bytes, which the import stores as UTF-8.
  const std::string file =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Caf\xE9]\r\n\"N\xE9\"=\"\x80\"\r\n"
      "\"E\"=hex(2):e9,00\r\n";
  std::string message;
  const uint32_t err = regfile::ImportText(file, &message);
  std::string exported;
  const uint32_t exportErr =
      regfile::ExportText(reg::HKEY_LOCAL_MACHINE, "Caf\xC3\xA9", regfile::Format::Regedit4, exported);
  SetCodePage(CodePage::Ansi, previous);
  ASSERT_EQ(err, ERROR_SUCCESS) << message;
  const std::vector<reg::Value> values = ValuesOf(reg::HKEY_LOCAL_MACHINE, "Caf\xC3\xA9");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "N\xC3\xA9");
  EXPECT_EQ(RegSzText(values[0].data), "\xE2\x82\xAC");
  // hex(2) data in a REGEDIT4 file is code-page bytes: e9 and a NUL give a one-character string.
  EXPECT_EQ(values[1].data, RegSzBytes("\xC3\xA9", true));
  ASSERT_EQ(exportErr, ERROR_SUCCESS);
  // The export converts back to the same CP1252 bytes, adding only the blank line after the key.
  EXPECT_EQ(exported, file + "\r\n");
}

// Both hives as one export, and both hives emptied.
std::string ExportAll(const vqtest::TempRoot& root, regfile::Format format) {
  // An empty key name exports both hives to a file under the temp root; the bytes are then read
  // back.
  const std::string path = root.At("/all.reg");
  EXPECT_EQ(regfile::ExportFile(path, "", format, nullptr), ERROR_SUCCESS);
  return vqtest::ReadFileBytes(path);
}
void EmptyRegistry() {
  for (reg::RootKey root : {reg::HKEY_LOCAL_MACHINE, reg::HKEY_CURRENT_USER}) {
    reg::Key key;
    // Always deletes the subkey at index 0 until enumeration fails, since each deletion moves the
    // next subkey to index 0. An ASSERT failure here leaves only this helper.
    ASSERT_EQ(reg::Key::Open(root, "", reg::Access::Write, key), ERROR_SUCCESS);
    std::string name;
    while (key.EnumKey(0, name) == ERROR_SUCCESS) ASSERT_EQ(key.DeleteTree(name), ERROR_SUCCESS);
  }
}

// What imports is exported, and that export read into an empty registry
// gives the same export: the settings copy relies on it. The fuzzer's case
// (byte 0 the format, as the fuzz target takes it) had keys whose names end
// in a blank, which an import used to cut off.
TEST_F(RegFileTest, AnExportImportsIntoTheSameKeys) {
  const std::string found = vqtest::ReadFileBytes(std::string(VQ_TEST_DATA_DIR) + "/fuzz_regressions/reg_file_key_ending_in_blank");
  ASSERT_FALSE(found.empty());
  struct Case {
    const char* name;
    std::string text;
    regfile::Format format;
  };
  const Case cases[] = {
      {"key ending in a blank", Regedit5("[HKEY_CURRENT_USER\\Software\\Blank \\Inner ]\n\"v\"=\"1\"\n"),
       regfile::Format::Regedit5},
      {"fuzzer's case", found.substr(1), (found[0] & 1) ? regfile::Format::Regedit5 : regfile::Format::Regedit4},
  };
  // Each case runs import, export, empty, re-import and export again; the second export must equal
  // the first byte for byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying first keeps other tests' keys out of the export.
    EmptyRegistry();
    std::string message;
    ASSERT_EQ(regfile::ImportText(c.text, &message), ERROR_SUCCESS) << message;
    const std::string first = ExportAll(root_, c.format);
    EmptyRegistry();
    ASSERT_EQ(regfile::ImportText(first, &message), ERROR_SUCCESS) << message;
    EXPECT_EQ(ExportAll(root_, c.format), first);
  }
  EmptyRegistry();
  std::string message;
  ASSERT_EQ(regfile::ImportText(cases[0].text, &message), ERROR_SUCCESS) << message;
  // Trailing blanks in key names are kept: "Inner " exists and "Inner" does not.
  EXPECT_TRUE(KeyExists(reg::HKEY_CURRENT_USER, "Software\\Blank \\Inner "));
  EXPECT_FALSE(KeyExists(reg::HKEY_CURRENT_USER, "Software\\Blank \\Inner"));
  // A root alone may still be followed by blanks.
  reg::RootKey root;
  std::string subkey;
  // A root name standing alone has its surrounding blanks trimmed and gives an empty subkey.
  EXPECT_TRUE(regfile::ParseKeyName(" HKCU ", root, subkey));
  EXPECT_EQ(root, reg::HKEY_CURRENT_USER);
  EXPECT_EQ(subkey, "");
}

#ifdef VQREGEDIT_PATH
TEST_F(RegFileTest, TheToolImportsAndExports) {
  vqtest::WriteFileBytes(root_.At("/in.reg"),
                         Regedit5("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool]\n\"v\"=dword:00000007\n"));
  // The restore step names the key after the file; an import takes the file whole.
  EXPECT_EQ(vqtest::RunProgram({VQREGEDIT_PATH, "/S", root_.At("/in.reg"), "HKEY_LOCAL_MACHINE\\X"}), 0);
  // /e writes the key to a file, which comes out in 5.00 form as built by Regedit5.
  EXPECT_EQ(vqtest::RunProgram({VQREGEDIT_PATH, "/e", root_.At("/out.reg"),
                                "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool"}),
            0);
  EXPECT_EQ(vqtest::ReadFileBytes(root_.At("/out.reg")),
            Regedit5("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool]\n\"v\"=dword:00000007\n\n"));
  // The tool exits 1 for a missing input file and for a missing key to export, and 2 with no
  // arguments.
  EXPECT_EQ(vqtest::RunProgram({VQREGEDIT_PATH, "/s", root_.At("/missing.reg")}), 1);
  EXPECT_EQ(vqtest::RunProgram({VQREGEDIT_PATH, "/e", root_.At("/x.reg"), "HKEY_LOCAL_MACHINE\\No"}), 1);
  EXPECT_EQ(vqtest::RunProgram({VQREGEDIT_PATH}), 2);
}

TEST_F(RegFileTest, TwoProcessesWritingOneKeyBothPersist) {
  constexpr int kValues = 150;
  for (const char* who : {"a", "b"}) {
    std::string body = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared]\n";
    // Each writer has 150 distinct names (a0.., b0..). The data is eight hex digits, so 26 is
    // written as dword:0000001a.
    for (int i = 0; i < kValues; ++i) body += fmt::format("\"{}{}\"=dword:{:08x}\n", who, i, i);
    vqtest::WriteFileBytes(root_.At(std::string("/") + who + ".reg"), Regedit5(body));
  }
  // Both imports start before either is waited on, so they write the same key at once.
  vqtest::ChildProcess a({VQREGEDIT_PATH, "/s", root_.At("/a.reg")});
  vqtest::ChildProcess b({VQREGEDIT_PATH, "/s", root_.At("/b.reg")});
  // Each wait is bounded at 120000 ms.
  EXPECT_EQ(a.Wait(120000), 0);
  EXPECT_EQ(b.Wait(120000), 0);
  const std::vector<reg::Value> values = ValuesOf(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared");
  // 300 values and the right data for each mean neither process's writes were lost.
  EXPECT_EQ(values.size(), 2u * kValues);
  reg::Key key;
  ASSERT_EQ(reg::Key::Open(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", reg::Access::Read, key), ERROR_SUCCESS);
  for (const char* who : {"a", "b"}) {
    for (int i = 0; i < kValues; ++i) {
      std::vector<uint8_t> data;
      ASSERT_EQ(key.QueryValue(who + std::to_string(i), nullptr, &data), ERROR_SUCCESS) << who << i;
      EXPECT_EQ(RegDwordValue(data), static_cast<uint32_t>(i));
    }
  }
}
#endif

}  // namespace
