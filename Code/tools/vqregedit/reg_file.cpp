/*
 * Reads and writes .reg text for the registry tool. An import decodes the file by its byte-order
 * mark and splits it into lines. It then checks the header and lets Parser turn each key and value
 * line into an Op; only when the whole text parses does Apply run the ops in file order. An export
 * walks a key depth-first, writing each key's values before its subkeys, and Encode then adds the
 * header and the file encoding.
 */
#include "tools/vqregedit/reg_file.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "platform/win32/win32_error.h"
#include "support/guarded.h"
#include "support/registry_value.h"
#include "support/text_convert.h"
#include "support/utf16.h"

namespace regfile {
namespace reg = platform::registry;
namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// A hex line is broken once it reaches this many characters, counted from the start of the value's
// line.
constexpr size_t kHexLineWidth = 76;

// One registry action taken from the file; line is the 1-based source line for error messages, and
// an empty name stands for the key's default value.
struct Op {
  enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind;
  int line = 0;
  reg::RootKey root = reg::HKEY_LOCAL_MACHINE;
  std::string subkey;
  std::string name;
  uint32_t type = reg::REG_NONE;
  std::vector<uint8_t> data;
};

// Only spaces and tabs count as blanks.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

// Any value other than the two named roots, LocalMachine included, gives HKEY_LOCAL_MACHINE.
const char* RootName(reg::RootKey root) {
  switch (root) {
    case reg::RootKey::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case reg::RootKey::CurrentUser: return "HKEY_CURRENT_USER";
    case reg::RootKey::LocalMachine: break;
  }
  return "HKEY_LOCAL_MACHINE";
}

// The file as UTF-8 text; ansi tells whether it was in the ANSI code page.
std::string DecodeFile(std::string_view bytes, bool& ansi) {
  ansi = false;
  // A UTF-16LE byte-order mark decodes the rest as UTF-16, and a UTF-8 mark is simply stripped;
  // anything else goes through the ANSI code page.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
    return WideToUtf8(Utf16FromLeBytes(bytes.substr(2)));
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  ansi = true;
  return AnsiToUtf8(bytes);
}

// Splits on LF and drops one CR before it, so CRLF and LF files give the same lines. Because the
// loop also runs when start equals the size, a text ending in a newline gives a last empty line,
// and an empty text gives one empty line; a CR LF b LF gives "a", "b" and "".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// A quoted string at s[pos] ('"'); pos ends after the closing quote.
bool ParseQuoted(std::string_view s, size_t& pos, std::string& out) {
  out.clear();
  if (pos >= s.size() || s[pos] != '"') return false;
  for (size_t i = pos + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      pos = i + 1;
      return true;
    }
    // Only a backslash before another backslash or before a quote is an escape; any other
    // backslash is kept literally.
    if (c == '\\' && i + 1 < s.size()) {
      const char next = s[i + 1];
      if (next == '\\' || next == '"') {
        out.push_back(next);
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  // With no closing quote the result is false and pos is left where it was.
  return false;
}

// Escapes exactly the two characters that ParseQuoted unescapes, so a name or string reads back
// unchanged.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool ParseHexNumber(std::string_view s, uint32_t& value) {
  // At most 8 digits, so the value always fits in 32 bits; "0000000a" gives 10.
  if (s.empty() || s.size() > 8) return false;
  value = 0;
  for (const char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

// An empty or blank list is valid and gives no bytes. Each comma-separated token must be one or
// two hex digits. An empty token is accepted only after a last comma, so "01,02," gives two bytes
// while "01,,02" fails.
bool ParseHexBytes(std::string_view list, std::vector<uint8_t>& out) {
  out.clear();
  list = Trim(list);
  if (list.empty()) return true;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view token = Trim(list.substr(start, end - start));
    if (token.empty()) {
      if (end == list.size()) break;  // a trailing comma
      return false;
    }
    uint32_t byte = 0;
    if (token.size() > 2 || !ParseHexNumber(token, byte)) return false;
    out.push_back(static_cast<uint8_t>(byte));
    start = end + 1;
  }
  return true;
}

// REGEDIT4 keeps hex(2) and hex(7) strings in the ANSI code page: each
// NUL-separated piece converts on its own, NULs stay NULs.
std::vector<uint8_t> AnsiStringsToUtf16(const std::vector<uint8_t>& bytes) {
  std::u16string units;
  std::string piece;
  for (const uint8_t b : bytes) {
    if (b == 0) {
      units += AnsiToWide(piece);
      units.push_back(u'\0');
      piece.clear();
    } else {
      piece.push_back(static_cast<char>(b));
    }
  }
  // The text after the last NUL is converted too, even when it is empty; bytes 41 00 00 give the
  // units A, NUL, NUL, which are six UTF-16LE bytes.
  units += AnsiToWide(piece);
  const std::string le = Utf16LeBytes(units);
  return std::vector<uint8_t>(le.begin(), le.end());
}

// The export-side reverse of AnsiStringsToUtf16: each NUL-separated run of UTF-16 units becomes
// ANSI bytes, and each NUL becomes one zero byte.
std::vector<uint8_t> Utf16StringsToAnsi(const std::vector<uint8_t>& data) {
  const std::u16string units =
      Utf16FromLeBytes(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  std::vector<uint8_t> out;
  std::u16string piece;
  auto flush = [&] {
    const std::string narrow = WideToAnsi(piece);
    out.insert(out.end(), narrow.begin(), narrow.end());
    piece.clear();
  };
  for (const char16_t u : units) {
    if (u == 0) {
      flush();
      out.push_back(0);
    } else {
      piece.push_back(u);
    }
  }
  flush();
  return out;
}

// Turns the lines after the header into ops. inKey_ tells whether a value line may follow: a
// create-key line sets it and a delete-key line clears it, so values after a deleted key are
// rejected. error_ holds the reason for the last failure, for Fail to report.
class Parser {
 public:
  Parser(std::vector<std::string> lines, Format format)
      : lines_(std::move(lines)), format_(format) {}

  // first is the index just after the header. The loop stops at the first bad line, and
  // ParseValueLine may move i past continuation lines.
  uint32_t Run(size_t first, std::vector<Op>& ops, std::string& message) {
    for (size_t i = first; i < lines_.size(); ++i) {
      const int lineNo = static_cast<int>(i) + 1;
      const std::string_view line = Trim(lines_[i]);
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        if (!ParseKeyLine(line, lineNo, ops)) return Fail(lineNo, message);
        continue;
      }
      if (!inKey_) {
        error_ = "a value outside a key";
        return Fail(lineNo, message);
      }
      if (!ParseValueLine(i, lineNo, ops)) return Fail(lineNo, message);
    }
    return platform::ERROR_SUCCESS;
  }

 private:
  uint32_t Fail(int lineNo, std::string& message) {
    message = fmt::format("line {}: {}", lineNo, error_);
    return platform::ERROR_INVALID_DATA;
  }

  bool ParseKeyLine(std::string_view line, int lineNo, std::vector<Op>& ops) {
    // The last bracket closes the name, so a name may contain ']'; only blanks may follow that
    // bracket.
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos || !Trim(line.substr(close + 1)).empty()) {
      error_ = "a key name without its closing bracket";
      return false;
    }
    // Blanks inside the brackets are passed on, so ParseKeyName keeps any trailing ones in the
    // last key's name.
    std::string_view name = line.substr(1, close - 1);
    Op op;
    op.line = lineNo;
    op.kind = Op::Kind::CreateKey;
    if (!name.empty() && name.front() == '-') {
      op.kind = Op::Kind::DeleteKey;
      name.remove_prefix(1);
    }
    if (!ParseKeyName(name, op.root, op.subkey)) {
      error_ = "an unknown root key";
      return false;
    }
    // "[-HKLM]" would delete a whole root, so it is refused.
    if (op.kind == Op::Kind::DeleteKey && op.subkey.empty()) {
      error_ = "a root key cannot be deleted";
      return false;
    }
    inKey_ = op.kind == Op::Kind::CreateKey;
    ops.push_back(std::move(op));
    return true;
  }

  // May consume continuation lines (advancing i).
  bool ParseValueLine(size_t& i, int lineNo, std::vector<Op>& ops) {
    // Run skips blank lines, so line is not empty here. lineNo stays the value's first line even
    // when its hex data runs on to later lines.
    const std::string_view line = Trim(lines_[i]);
    Op op;
    op.line = lineNo;
    size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (!ParseQuoted(line, pos, op.name)) {
      error_ = "a value name must be quoted or @";
      return false;
    }
    std::string_view rest = Trim(line.substr(pos));
    if (rest.empty() || rest.front() != '=') {
      error_ = "'=' missing after the value name";
      return false;
    }
    rest = Trim(rest.substr(1));
    // "=-" deletes the value; any other data sets it.
    if (rest == "-") {
      op.kind = Op::Kind::DeleteValue;
      ops.push_back(std::move(op));
      return true;
    }
    op.kind = Op::Kind::SetValue;
    if (!rest.empty() && rest.front() == '"') {
      size_t end = 0;
      std::string text;
      // The string must close, and only blanks may follow it.
      if (!ParseQuoted(rest, end, text) || !Trim(rest.substr(end)).empty()) {
        error_ = "a string without its closing quote";
        return false;
      }
      op.type = reg::REG_SZ;
      op.data = RegSzBytes(text, true);
    } else if (StartsWithNoCase(rest, "dword:")) {
      uint32_t value = 0;
      if (!ParseHexNumber(Trim(rest.substr(6)), value)) {
        error_ = "a dword needs 1 to 8 hex digits";
        return false;
      }
      op.type = reg::REG_DWORD;
      op.data = RegDwordBytes(value);
    } else if (StartsWithNoCase(rest, "hex")) {
      if (!ParseHexValue(rest.substr(3), i, op)) return false;
    } else {
      error_ = "unknown value data";
      return false;
    }
    ops.push_back(std::move(op));
    return true;
  }

  // After "hex": ":" or "(type):", then the byte list, continued over lines
  // that end with a backslash.
  bool ParseHexValue(std::string_view rest, size_t& i, Op& op) {
    // "hex:" alone means REG_BINARY. "hex(N):" takes N as a hex type number, so hex(7) gives 7,
    // and an empty "hex():" fails.
    op.type = reg::REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
      const size_t close = rest.find(')');
      if (close == std::string_view::npos || !ParseHexNumber(rest.substr(1, close - 1), op.type)) {
        error_ = "a bad hex(type)";
        return false;
      }
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') {
      error_ = "':' missing after hex";
      return false;
    }
    std::string list(Trim(rest.substr(1)));
    // Each trailing backslash is dropped and the next line is trimmed and appended. That next line
    // is taken as data even when it is blank or starts with ';'.
    while (!list.empty() && list.back() == '\\') {
      list.pop_back();
      if (i + 1 >= lines_.size()) {
        error_ = "the file ends inside hex data";
        return false;
      }
      list += Trim(lines_[++i]);
    }
    if (!ParseHexBytes(list, op.data)) {
      error_ = "bad hex bytes";
      return false;
    }
    // A REGEDIT4 file holds these strings in ANSI; they are stored as UTF-16LE, the form version 5
    // files use.
    if (format_ == Format::Regedit4 && (op.type == reg::REG_EXPAND_SZ || op.type == reg::REG_MULTI_SZ))
      op.data = AnsiStringsToUtf16(op.data);
    return true;
  }

  std::vector<std::string> lines_;
  Format format_;
  bool inKey_ = false;
  std::string error_;
};

// Leading blank lines are skipped. After trimming, the header must match one of the two exactly,
// letter case included.
uint32_t Parse(std::string_view fileBytes, std::vector<Op>& ops, std::string& message) {
  bool ansi = false;
  const std::vector<std::string> lines = SplitLines(DecodeFile(fileBytes, ansi));
  size_t first = 0;
  while (first < lines.size() && Trim(lines[first]).empty()) ++first;
  if (first == lines.size()) {
    message = "an empty file";
    return platform::ERROR_INVALID_DATA;
  }
  const std::string_view header = Trim(lines[first]);
  Format format;
  if (header == kHeader5) {
    format = Format::Regedit5;
  } else if (header == kHeader4) {
    format = Format::Regedit4;
  } else {
    message = fmt::format("line {}: not a registry file", first + 1);
    return platform::ERROR_INVALID_DATA;
  }
  return Parser(lines, format).Run(first + 1, ops, message);
}

// Runs the ops in order. current holds the key of the latest create-key op, and every value op
// writes to it; the parser lets value ops follow only such an op. The first error stops the run
// and reports its line, and the ops before it stay applied.
uint32_t Apply(const std::vector<Op>& ops, std::string& message) {
  reg::Key current;
  for (const Op& op : ops) {
    uint32_t err = platform::ERROR_SUCCESS;
    switch (op.kind) {
      case Op::Kind::CreateKey:
        err = reg::Key::Create(op.root, op.subkey, reg::Access::Write, current);
        break;
      case Op::Kind::DeleteKey: {
        // The current key is closed before the tree goes; no value op can follow until the next
        // create-key op.
        current.Close();
        reg::Key root;
        err = reg::Key::Open(op.root, "", reg::Access::Write, root);
        if (err == platform::ERROR_SUCCESS) err = root.DeleteTree(op.subkey);
        // Deleting a key or a value that is already absent counts as success.
        if (err == platform::ERROR_FILE_NOT_FOUND) err = platform::ERROR_SUCCESS;
        break;
      }
      case Op::Kind::SetValue:
        err = current.SetValue(op.name, op.type, op.data);
        break;
      case Op::Kind::DeleteValue:
        err = current.DeleteValue(op.name);
        if (err == platform::ERROR_FILE_NOT_FOUND) err = platform::ERROR_SUCCESS;
        break;
    }
    if (err != platform::ERROR_SUCCESS) {
      message = fmt::format("line {}: error {}", op.line, err);
      return err;
    }
  }
  return platform::ERROR_SUCCESS;
}

// A REG_SZ image that the quoted form gives back: whole UTF-16 units, no NUL
// but an optional last one, no line breaks, valid text.
bool HasStringForm(const std::vector<uint8_t>& data) {
  if (data.size() % 2 != 0) return false;
  std::u16string units =
      Utf16FromLeBytes(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  // One trailing NUL is dropped before the checks.
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  for (const char16_t u : units)
    if (u == u'\0' || u == u'\r' || u == u'\n') return false;
  bool invalid = false;
  // Text that is not valid UTF-16 falls back to the hex form, which keeps the bytes exactly.
  Utf16ToUtf8(units, &invalid);
  return !invalid;
}

// lineStart is the offset in out where the current output line begins. After each comma, once that
// line is 76 or more characters long, a backslash, CR LF and two blanks start a new line.
// lineStart then points at the blanks, so they count towards the new line's width. No comma or
// break follows the last byte.
void AppendHex(std::string& out, size_t lineStart, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += fmt::format("{:02x}", bytes[i]);
    if (i + 1 == bytes.size()) break;
    out += ',';
    if (out.size() - lineStart >= kHexLineWidth) {
      out += "\\\r\n  ";
      lineStart = out.size() - 2;
    }
  }
}

std::string FormatValue(const reg::Value& value, Format format) {
  std::string out;
  // out is empty, so lineStart is 0 and the value name counts towards the width of the first hex
  // line.
  const size_t lineStart = out.size();
  out += value.name.empty() ? std::string("@") : Quote(value.name);
  out += '=';
  // A REG_SZ is quoted only when HasStringForm shows that the quoted form reads back as the same
  // bytes. A REG_DWORD uses the dword form only when it has exactly 4 bytes. Everything else,
  // these two types included, falls to the hex form.
  if (value.type == reg::REG_SZ && HasStringForm(value.data)) {
    out += Quote(RegSzText(value.data));
  } else if (value.type == reg::REG_DWORD && value.data.size() == 4) {
    out += fmt::format("dword:{:08x}", *RegDwordValue(value.data));
  } else {
    out += value.type == reg::REG_BINARY ? std::string("hex:")
                                         : fmt::format("hex({:x}):", value.type);
    const bool ansiStrings = format == Format::Regedit4 && (value.type == reg::REG_EXPAND_SZ ||
                                                            value.type == reg::REG_MULTI_SZ);
    AppendHex(out, lineStart, ansiStrings ? Utf16StringsToAnsi(value.data) : value.data);
  }
  out += "\r\n";
  return out;
}

// Writes the key's header line, its values and a blank line, then each subkey recursively, so a
// parent always comes before its children. On an error, out keeps what was written so far and the
// error is returned.
uint32_t ExportKey(const reg::Key& key, const std::string& fullName, Format format,
                   std::string& out) {
  out += "[" + fullName + "]\r\n";
  for (uint32_t i = 0;; ++i) {
    reg::Value value;
    const uint32_t err = key.EnumValue(i, value);
    if (err == platform::ERROR_NO_MORE_ITEMS) break;
    if (err != platform::ERROR_SUCCESS) return err;
    out += FormatValue(value, format);
  }
  out += "\r\n";
  for (uint32_t i = 0;; ++i) {
    std::string name;
    uint32_t err = key.EnumKey(i, name);
    if (err == platform::ERROR_NO_MORE_ITEMS) break;
    if (err != platform::ERROR_SUCCESS) return err;
    reg::Key sub;
    err = key.OpenSubKey(name, reg::Access::Read, sub);
    if (err == platform::ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    if (err != platform::ERROR_SUCCESS) return err;
    if (err = ExportKey(sub, fullName + "\\" + name, format, out); err != platform::ERROR_SUCCESS)
      return err;
  }
  return platform::ERROR_SUCCESS;
}

// Body text (UTF-8, no header) of one key.
uint32_t ExportBody(reg::RootKey root, std::string_view subkey, Format format, std::string& body) {
  reg::Key key;
  if (uint32_t err = reg::Key::Open(root, subkey, reg::Access::Read, key);
      err != platform::ERROR_SUCCESS)
    return err;
  // The header name is the long root name, followed by the pieces of subkey as SplitKeyPath gives
  // them, each after one backslash.
  std::string fullName = RootName(root);
  for (const std::string& name : reg::SplitKeyPath(subkey)) fullName += "\\" + name;
  return ExportKey(key, fullName, format, body);
}

// The header and a blank line come before the body. REGEDIT4 is then encoded in the ANSI code
// page, and version 5 as UTF-16LE after an FF FE byte-order mark.
std::string Encode(const std::string& body, Format format) {
  if (format == Format::Regedit4) return Utf8ToAnsi(std::string(kHeader4) + "\r\n\r\n" + body);
  return "\xFF\xFE" + Utf16LeBytes(Utf8ToWide(std::string(kHeader5) + "\r\n\r\n" + body));
}

}  // namespace

// Compares the first path component with the long and short root names in any letter case. The
// subkey is everything after the first backslash, as it stands, so "hkcu\A\B " gives
// HKEY_CURRENT_USER and "A\B ".
bool ParseKeyName(std::string_view fullName, reg::RootKey& root, std::string& subkey) {
  // Blanks at the end belong to the last key's name: the registry keeps
  // them and an export writes them, so an import must read them back.
  while (!fullName.empty() && (fullName.front() == ' ' || fullName.front() == '\t')) fullName.remove_prefix(1);
  const size_t slash = fullName.find('\\');
  // A root alone may still have blanks after it.
  const std::string_view first = slash == std::string_view::npos ? Trim(fullName) : fullName.substr(0, slash);
  if (EqualsNoCase(first, "HKEY_LOCAL_MACHINE") || EqualsNoCase(first, "HKLM")) {
    root = reg::HKEY_LOCAL_MACHINE;
  } else if (EqualsNoCase(first, "HKEY_CURRENT_USER") || EqualsNoCase(first, "HKCU")) {
    root = reg::HKEY_CURRENT_USER;
  } else if (EqualsNoCase(first, "HKEY_CLASSES_ROOT") || EqualsNoCase(first, "HKCR")) {
    root = reg::HKEY_CLASSES_ROOT;
  } else {
    return false;
  }
  subkey = slash == std::string_view::npos ? std::string() : std::string(fullName.substr(slash + 1));
  return true;
}

uint32_t ImportText(std::string_view fileBytes, std::string* message) {
  std::string local;
  std::string& msg = message ? *message : local;
  std::vector<Op> ops;
  if (uint32_t err = Parse(fileBytes, ops, msg); err != platform::ERROR_SUCCESS) return err;
  return Apply(ops, msg);
}

uint32_t ImportFile(const std::string& path, std::string* message) {
  UniqueFile file;
  if (GuardedFOpen(file, path, "rb") != 0) {
    const uint32_t err = platform::LastWin32Error();
    if (message) *message = "cannot open the file";
    return err;
  }
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0) bytes.append(buf, n);
  if (std::ferror(file.get())) {
    if (message) *message = "cannot read the file";
    return platform::ERROR_READ_FAULT;
  }
  return ImportText(bytes, message);
}

uint32_t ExportText(reg::RootKey root, std::string_view subkey, Format format,
                    std::string& fileBytes) {
  std::string body;
  if (uint32_t err = ExportBody(root, subkey, format, body); err != platform::ERROR_SUCCESS)
    return err;
  fileBytes = Encode(body, format);
  return platform::ERROR_SUCCESS;
}

uint32_t ExportFile(const std::string& path, std::string_view fullKeyName, Format format,
                    std::string* message) {
  std::string body;
  uint32_t err = platform::ERROR_SUCCESS;
  // A blank name exports HKEY_LOCAL_MACHINE and then HKEY_CURRENT_USER into one body, stopping at
  // the first failure.
  if (Trim(fullKeyName).empty()) {
    err = ExportBody(reg::HKEY_LOCAL_MACHINE, "", format, body);
    if (err == platform::ERROR_SUCCESS) err = ExportBody(reg::HKEY_CURRENT_USER, "", format, body);
  } else {
    reg::RootKey root;
    std::string subkey;
    if (!ParseKeyName(fullKeyName, root, subkey)) {
      if (message) *message = "an unknown root key";
      return platform::ERROR_INVALID_PARAMETER;
    }
    err = ExportBody(root, subkey, format, body);
  }
  if (err != platform::ERROR_SUCCESS) {
    if (message) *message = fmt::format("cannot read the key: error {}", err);
    return err;
  }
  // The whole image is encoded before the file is created, so a failure to read the key leaves no
  // file behind.
  const std::string bytes = Encode(body, format);
  UniqueFile file;
  if (GuardedFOpen(file, path, "wb") != 0) {
    err = platform::LastWin32Error();
    if (message) *message = "cannot create the file";
    return err;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // release hands the stream over, so that fclose's own result can be checked; a failed close
  // counts as a write failure.
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed) {
    if (message) *message = "cannot write the file";
    return platform::ERROR_WRITE_FAULT;
  }
  return platform::ERROR_SUCCESS;
}

}  // namespace regfile
