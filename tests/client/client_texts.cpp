/*
 * Reads the client's string tables for tests and maps an English message to what a language shows
 * for it. Table parses each language's file once and caches it under a mutex. EnglishIds finds the
 * ids whose English text matches, and ClientText checks that those ids agree, are present and are
 * translated in the asked language before returning the text, failing the test otherwise.
 * ClientStrings loads a table separately and wraps it as a host's string source.
 */
#include "client/client_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "support/language_strings.h"

namespace vqtest {
namespace {

std::string TablePath(uint16_t language) {
  return std::string(VQ_CLIENT_DIR) + "/" + kLanguageFolder + "/" + std::to_string(language) + "/" + kLanguageFile;
}

// Each language's table, read once.
std::shared_ptr<const LanguageStrings> Table(uint16_t language) {
  static std::mutex lock;
  static std::map<uint16_t, std::shared_ptr<const LanguageStrings>> tables;
  // The lock and map are shared by every caller. operator[] inserts an empty pointer on first use,
  // so a failed load throws and leaves it empty, and the next call tries to load again.
  std::lock_guard<std::mutex> hold(lock);
  auto& table = tables[language];
  if (!table) {
    auto read = ReadLanguageFile(TablePath(language), language);
    if (!read) throw std::runtime_error("the client's table " + TablePath(language) + " does not load");
    // A pointer to a const table lets callers keep using it after the lock is released.
    table = std::make_shared<const LanguageStrings>(std::move(*read));
  }
  return table;
}

// The ids of the English table's entries with that text, by the file's own
// lines (the table only answers by id).
std::vector<uint32_t> EnglishIds(std::string_view english) {
  const auto table = Table(kEnglish);
  std::ifstream in(TablePath(kEnglish));
  std::vector<uint32_t> ids;
  // Skips empty lines and lines starting with '#'. The id is the text before the first tab, read
  // by stoul, which throws on a non-numeric start. The text compared is the one the parsed table
  // holds, not the raw line.
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const uint32_t id = static_cast<uint32_t>(std::stoul(line.substr(0, line.find('\t'))));
    const std::string* text = table->Find(id);
    if (text && *text == english) ids.push_back(id);
  }
  return ids;
}

}  // namespace

const char* LanguageName(uint16_t language) {
  return language == kChinese ? "Chinese" : language == kEnglish ? "English" : "Other";
}

platform::ui::StringSource ClientStrings(uint16_t language) {
  auto table = LoadLanguageStrings(VQ_CLIENT_DIR, language);
  if (!table) throw std::runtime_error("no client strings for " + std::to_string(language));
  auto shared = std::make_shared<LanguageStrings>(std::move(*table));
  // The lambda owns the table through shared, so the pointers it returns stay valid as long as the
  // source exists.
  return [shared](uint32_t id) { return shared->Find(id); };
}

std::string ClientText(uint16_t language, std::string_view english) {
  const std::string unusable = "<no client text for \"" + std::string(english) + "\">";
  const std::vector<uint32_t> ids = EnglishIds(english);
  if (ids.empty()) {
    ADD_FAILURE() << "the English table has no entry \"" << english << "\"";
    return unusable;
  }
  const std::string* text = Table(language)->Find(ids[0]);
  // If two ids both read "Connected" in English but differ in Chinese, no single Chinese text is
  // the right one, so the call fails.
  for (uint32_t id : ids) {
    const std::string* other = Table(language)->Find(id);
    if (!other || !text || *other != *text) {
      ADD_FAILURE() << "entries " << ids[0] << " and " << id << " have the English text \"" << english
                    << "\" and differ in " << LanguageName(language);
      return unusable;
    }
  }
  if (!text || text->empty()) {
    ADD_FAILURE() << "entry " << ids[0] << " (\"" << english << "\") is missing or empty in " << LanguageName(language);
    return unusable;
  }
  if (language != kEnglish && *text == english) {
    ADD_FAILURE() << "entry " << ids[0] << " (\"" << english << "\") is not translated into " << LanguageName(language);
    return unusable;
  }
  return *text;
}

}  // namespace vqtest
