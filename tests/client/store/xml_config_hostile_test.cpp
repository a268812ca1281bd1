// Store files that are damaged or made to hurt: nesting as deep as the file
// allows, no regular file at the path, a file too large, values longer than
// their fields, text in another encoding. Each loads into something the
// store can save again, or is left alone as unreadable; none crashes or
// hangs the reader.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "client/store/xml_config.h"
#include "client/store/xml_text.h"
#include "store_fixture.h"

namespace {

using client::CXmlConfig;
using client::user_info;
using storetest::Fixture;
using storetest::Record;
using storetest::Tree;

size_t Depth(const std::string& bytes) {
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes.data(), bytes.size())) return 0;
  size_t deepest = 0;
  struct Walker : pugi::xml_tree_walker {
    size_t* deepest;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element) *deepest = std::max(*deepest, static_cast<size_t>(depth() + 1));
      return true;
    }
  } walker;
  walker.deepest = &deepest;
  doc.traverse(walker);
  return deepest;
}

class ClientStoreHostileTest : public storetest::StoreTest {};

TEST_F(ClientStoreHostileTest, DeepNestingLoadsWithoutItsDepthAndSavesSmall) {
  const std::string bytes = storetest::DeeplyNested(100000);
  ASSERT_GT(bytes.size(), 700000u);
  CXmlConfig store;
  ASSERT_TRUE(LoadBytes(store, bytes));
  const auto list = store.GetUserList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->begin()->ALIASID, "good");
  EXPECT_EQ(store.GetCurrentUser()->NAME, "bob");

  // Every change saves the whole document: it stays a small file of the
  // store's own depth, and the connection that was there comes back.
  ASSERT_TRUE(store.AddUser(Record("new", "nina")));
  const std::string saved = FileBytes();
  EXPECT_LT(saved.size(), 4096u);
  EXPECT_LE(Depth(saved), client::kXmlConfigMaxDepth);
  const auto again = Reloaded();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->count(), 2);
  ASSERT_TRUE(store.DeleteUser(Record("good")));
}

TEST_F(ClientStoreHostileTest, NoRegularFileIsLeftAloneAndNothingWaits) {
  CXmlConfig store;
  ASSERT_TRUE(store.Load(path_));  // the default file
  ASSERT_TRUE(store.AddUser(Record("kept")));
  ASSERT_TRUE(store.AddListEntry(Record("kept")));

  struct Case {
    const char* name;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    c.make(path_);
    const auto type = std::filesystem::symlink_status(path_).type();
    EXPECT_FALSE(store.Load(path_));
    // Left as it was, and the store keeps what it held.
    EXPECT_EQ(std::filesystem::symlink_status(path_).type(), type);
    EXPECT_FALSE(vqtest::PathExists(path_ + client::kXmlConfigBadSuffix));
    EXPECT_TRUE(store.FindUser("kept"));
    std::filesystem::remove(path_);
  }
}

TEST_F(ClientStoreHostileTest, AFileAboveTheBoundIsLeftAlone) {
  std::string bytes = Fixture("iscurrent.xml");
  // Well-formed all the same: the bound alone refuses it.
  bytes += "<!--" + std::string(client::kXmlConfigMaxBytes, '-').substr(bytes.size() + 7) + "-->";
  bytes += "x";
  ASSERT_EQ(bytes.size(), client::kXmlConfigMaxBytes + 1);
  CXmlConfig store;
  EXPECT_FALSE(LoadBytes(store, bytes));
  EXPECT_EQ(FileBytes().size(), bytes.size());
  EXPECT_FALSE(vqtest::PathExists(path_ + client::kXmlConfigBadSuffix));

  bytes.pop_back();
  EXPECT_TRUE(LoadBytes(store, bytes));
  EXPECT_TRUE(store.FindUser("cur"));
}

TEST_F(ClientStoreHostileTest, ValuesAreCutToTheirFieldsAndSaveInPlace) {
  CXmlConfig store;
  ASSERT_TRUE(LoadBytes(store, Fixture("long_values.xml")));
  const std::string alias(259, 'L');
  const auto entry = store.FindUser(alias);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->NAME, std::string(259, 'n'));
  EXPECT_EQ(entry->HOST, std::string(49, 'h'));
  EXPECT_EQ(entry->PORT, "443123456");
  EXPECT_EQ(entry->LOGINMODE, "000000000");
  // CURRENTUSER names the same connection, cut alike.
  EXPECT_EQ(store.GetCurrentUser()->ALIASID, alias);

  // Saved back, the connection keeps its one element: no second USER with
  // the cut alias beside the long one.
  user_info changed = *entry;
  changed.PORT = "4433";
  ASSERT_TRUE(store.SaveUser(changed));
  const auto again = Reloaded();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->count(), 2);
  EXPECT_EQ(again->FindByAlias(alias)->PORT, "4433");
  const std::vector<std::string> tree = Tree(FileBytes());
  EXPECT_EQ(std::count(tree.begin(), tree.end(), "/KOVCONFIG/LOGININFO/USERINFO/USER"), 2);

  // A value longer than its field is not written: it would come back as
  // another one.
  user_info longHost = Record("far", "bob", std::string(50, 'h'));
  EXPECT_FALSE(store.AddUser(longHost));
  EXPECT_FALSE(Reloaded()->FindByAlias("far"));
}

struct EncodingCase {
  const char* fixture;
  const char* alias;
  const char* name;
};
void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.fixture; }


class ClientStoreEncodingTest : public storetest::StoreTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(ClientStoreEncodingTest, TextIsDecodedAndCanBeSavedAgain) {
  const EncodingCase& c = GetParam();
  CXmlConfig store;
  ASSERT_TRUE(LoadBytes(store, Fixture(c.fixture)));
  const auto entry = store.FindUser(c.alias);
  ASSERT_TRUE(entry) << Tree(FileBytes()).size();
  EXPECT_EQ(entry->NAME, c.name);
  EXPECT_EQ(store.GetCurrentUser()->ALIASID, c.alias);

  // Everything loaded can be written back: the connection, made current,
  // and after a reload it reads the same.
  user_info changed = *entry;
  changed.PORT = "8443";
  EXPECT_TRUE(store.SaveUser(changed));
  EXPECT_TRUE(store.SetCurrentUser(entry->ALIASID));
  EXPECT_TRUE(store.SaveUserField(changed, "NAME"));
  CXmlConfig again;
  ASSERT_TRUE(again.Load(path_));
  const auto back = again.FindUser(c.alias);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->NAME, c.name);
  EXPECT_EQ(back->PORT, "8443");
  EXPECT_TRUE(client::IsXmlText(FileBytes()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ClientStoreEncodingTest,
    ::testing::Values(
        // No declaration: UTF-8, the Latin-1 bytes that are not replaced.
        EncodingCase{"latin1_undeclared.xml", "Z\xef\xbf\xbdrich", "J\xef\xbf\xbdrgen"},
        EncodingCase{"gbk_declared.xml", "\xe5\xb7\xa5\xe4\xbd\x9c", "\xe5\xbc\xa0\xe4\xb8\x89"},
        EncodingCase{"cp1252_declared.xml", "B\xc3\xbcro \xe2\x82\xac", "J\xc3\xbcrgen"},
        // Character references to what a file cannot keep.
        EncodingCase{"control_references.xml", "ctl", "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c"}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) {
      std::string name = info.param.fixture;
      return name.substr(0, name.find('.'));
    });

TEST(ClientStoreStorableText, WhatIsXmlTextRefusesIsReplaced) {
  const struct {
    std::string text;
    std::string storable;
  } cases[] = {
      {"plain", "plain"},
      {"\xfc", "\xef\xbf\xbd"},
      {"a\rb", "a\xef\xbf\xbd" "b"},
      {"\xef\xbf\xbf", "\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe5\xbc", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    const std::string out = client::StorableText(c.text);
    EXPECT_TRUE(client::IsXmlText(out)) << ::testing::PrintToString(c.text);
    EXPECT_EQ(out, c.storable) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
