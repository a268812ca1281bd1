/*
 * Carries secret argument words from a starting program to the one it starts through one
 * environment variable instead of the command line. SecretCommand keeps each secret's index in
 * argv and leaves an empty word in its place. Environment joins the secrets as a decimal index, a
 * colon and lowercase hex bytes, with commas between items. TakeSecretArguments copies argv,
 * parses the variable with ParseItems, which accepts all of it or none, fills the matching empty
 * slots, then zeroes the variable and removes it.
 */
#include "support/secret_arguments.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace support {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kItemSeparator = ',';
constexpr char kIndexSeparator = ':';

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<size_t> ParseIndex(std::string_view text) {
  // Nine digits at most keeps the value below 10^9, so it cannot overflow; "007" reads as 7.
  if (text.empty() || text.size() > 9) return std::nullopt;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

std::optional<std::string> ParseHex(std::string_view text) {
  // Empty or odd-length hex is refused, so every decoded word has at least one byte. Digits of
  // either case read.
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// The items of the variable, or nothing when any of them is malformed.
std::optional<std::vector<std::pair<size_t, std::string>>> ParseItems(std::string_view value) {
  std::vector<std::pair<size_t, std::string>> items;
  while (!value.empty()) {
    const size_t end = value.find(kItemSeparator);
    const std::string_view item = value.substr(0, end);
    const size_t colon = item.find(kIndexSeparator);
    // An empty item, as between two commas, has no colon and fails the whole variable here.
    if (colon == std::string_view::npos) return std::nullopt;
    const std::optional<size_t> index = ParseIndex(item.substr(0, colon));
    std::optional<std::string> word = ParseHex(item.substr(colon + 1));
    if (!index || !word) return std::nullopt;
    items.emplace_back(*index, std::move(*word));
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
    if (value.empty()) return std::nullopt;  // a trailing separator
  }
  return items;
}

}  // namespace

void SecretCommand::Add(std::string word) { argv_.push_back(std::move(word)); }

void SecretCommand::AddSecret(std::string word) {
  // An empty secret is not recorded, but its empty word still takes its place, so Argv looks the
  // same either way.
  if (!word.empty()) secrets_.emplace_back(argv_.size(), std::move(word));
  argv_.emplace_back();
}

std::vector<std::string> SecretCommand::Environment() const {
  if (secrets_.empty()) return {};
  std::string value = std::string(kSecretArgumentsVariable) + "=";
  for (size_t i = 0; i < secrets_.size(); ++i) {
    if (i > 0) value.push_back(kItemSeparator);
    value += std::to_string(secrets_[i].first);
    value.push_back(kIndexSeparator);
    for (unsigned char c : secrets_[i].second) {
      value.push_back(kHexDigits[c >> 4]);
      value.push_back(kHexDigits[c & 0xF]);
    }
  }
  return {value};
}

std::vector<std::string> TakeSecretArguments(int argc, const char* const argv[]) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.emplace_back(argv[i] != nullptr ? argv[i] : "");

  char* value = std::getenv(kSecretArgumentsVariable);
  if (value == nullptr) return words;
  if (const auto items = ParseItems(value)) {
    for (const auto& [index, word] : *items) {
      // Index 0 (the program), an index past argc and a slot argv already fills are all skipped. A
      // repeated index cannot overwrite an earlier one, because that slot is no longer empty.
      if (index > 0 && index < words.size() && words[index].empty()) words[index] = word;
    }
  }
  // The environment block stays in the process's memory after unsetenv.
  std::memset(value, 0, std::strlen(value));
  ::unsetenv(kSecretArgumentsVariable);
  return words;
}

}  // namespace support
