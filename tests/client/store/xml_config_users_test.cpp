/*
 * Checks the in-memory connection list and the writers that change the XML store. user_info_list
 * is tested on its own for exact, case-sensitive alias lookups, for login lookups of the form
 * NAME@HOST:PORT, and for removal. The store tests load bytes through the StoreTest fixture and
 * run one operation. They then compare the file's bytes, the element paths and texts that Tree
 * lists, and the records the store hands out. The rows show that AddUser and DeleteUser leave the
 * memory list as it was, while AddListEntry, CopyToListEntry and RemoveListEntry leave the file as
 * it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/store/user_info_list.h"
#include "client/store/xml_config.h"
#include "store_fixture.h"

namespace {

using client::CXmlConfig;
using client::user_info;
using client::user_info_list;
using client::XmlConfigXPath;
using storetest::Fixture;
using storetest::Record;
using storetest::Tree;

TEST(ClientStoreList, AddFindAndRemoveByExactAlias) {
  user_info_list list;
  EXPECT_TRUE(list.Add(Record("Work", "bob", "10.0.0.1", "443")));
  // Letter case makes another alias.
  EXPECT_TRUE(list.Add(Record("work", "eve", "10.0.0.2", "0443")));
  // A duplicate alias is refused and the first entry stays, so "work" still finds eve.
  EXPECT_FALSE(list.Add(Record("work", "mallory")));
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(list.FindByAlias("work")->NAME, "eve");
  EXPECT_TRUE(list.Contains(Record("Work")));
  EXPECT_FALSE(list.Contains(Record("WORK")));

  // The login key is NAME@HOST:PORT built from the entry's own texts.
  EXPECT_EQ(list.FindByLogin("bob@10.0.0.1:443")->ALIASID, "Work");
  // Port texts compare as text: 443 is not 0443.
  EXPECT_EQ(list.FindByLogin("eve@10.0.0.2:443"), nullptr);
  EXPECT_EQ(list.FindByLogin("eve@10.0.0.2:0443")->ALIASID, "work");

  // Removing an alias the list lacks does nothing and reports nothing.
  list.Remove(Record("absent"));
  EXPECT_EQ(list.count(), 2);
  list.Remove(Record("Work"));
  EXPECT_EQ(list.count(), 1);
  // The surviving entry keeps its place, so begin() now gives "work".
  EXPECT_EQ(list.begin()->ALIASID, "work");
  list.Clear();
  EXPECT_TRUE(list.empty());
}

// A store of many small connections (the read bound holds some hundred
// thousand): each is taken once, the first of an alias wins, and the load
// looks each up once in all rather than scanning the list for each.
class ClientStoreLoadTest : public storetest::StoreTest {};

TEST_F(ClientStoreLoadTest, ManySmallConnectionsLoadWithOneLookupEach) {
  constexpr int kConnections = 100000;
  std::string bytes = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KOVCONFIG><LOGININFO><USERINFO>";
  // Aliases "0" to "99999"; the extra USER that follows repeats alias "0" with a NAME, to show the
  // first one wins.
  for (int i = 0; i < kConnections; ++i) bytes += "<USER><ALIASID>" + std::to_string(i) + "</ALIASID></USER>";
  bytes += "<USER><ALIASID>0</ALIASID><NAME>second</NAME></USER>";
  bytes += "</USERINFO><CURRENTUSER>99999</CURRENTUSER><AUTOLOGIN/></LOGININFO></KOVCONFIG>\n";
  // The generated file must stay under the read bound, or the load would refuse it before any
  // duplicate handling is reached.
  ASSERT_LT(bytes.size(), client::kXmlConfigMaxBytes);
  CXmlConfig store;
  ASSERT_TRUE(LoadBytes(store, bytes));
  const std::optional<user_info_list> list = store.GetUserList();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->count(), kConnections);
  EXPECT_EQ(list->begin()->ALIASID, "0");
  EXPECT_EQ(list->begin()->NAME, "");
  EXPECT_EQ((list->end() - 1)->ALIASID, "99999");
  // CURRENTUSER names the last alias, so the current record has to come from the end of 100000
  // entries.
  EXPECT_EQ(store.GetCurrentUser()->ALIASID, "99999");
  // Any load that scanned the list once per USER would visit on the order of kConnections squared
  // entries; the bound allows at most one visit each.
  EXPECT_LE(list->EntriesVisited(), static_cast<size_t>(kConnections));
}

// A file just under the read bound, written without layout: the store's
// own layout would make it larger than a load reads, which would lose every
// connection at the next start. The change is refused and the file stays.
TEST_F(ClientStoreLoadTest, AChangeThatWouldSaveMoreThanALoadReadsIsRefused) {
  std::string bytes = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KOVCONFIG><LOGININFO><USERINFO>";
  const std::string tail = "</USERINFO><CURRENTUSER>c0</CURRENTUSER><AUTOLOGIN/></LOGININFO></KOVCONFIG>\n";
  int connections = 0;
  for (;; ++connections) {
    const std::string user = "<USER><ALIASID>c" + std::to_string(connections) +
                             "</ALIASID><NAME>bob</NAME><HOST>10.0.0.1</HOST><PORT>443</PORT></USER>";
    // Stop when one more USER plus the closing tail would pass the bound, so the file is as large
    // as a load still reads.
    if (bytes.size() + user.size() + tail.size() > client::kXmlConfigMaxBytes) break;
    bytes += user;
  }
  bytes += tail;
  CXmlConfig store;
  ASSERT_TRUE(LoadBytes(store, bytes));
  EXPECT_FALSE(store.AddUser(Record("new")));
  // Even a same-length change of CURRENTUSER is refused, because saving rewrites the whole file in
  // the store's layout.
  EXPECT_FALSE(store.SetCurrentUser("c1"));
  // A refused change leaves the file's bytes exactly as loaded.
  EXPECT_EQ(FileBytes(), bytes);
  const std::optional<user_info_list> reloaded = Reloaded();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->count(), connections);
  // What the store holds is what the file holds: nothing half-made stays.
  EXPECT_EQ(store.GetNodeText(XmlConfigXPath::CurrentUser), "c0");
}

TEST(ClientStoreList, LookupsAfterARemovalFindTheEntriesThatFollowIt) {
  user_info_list list;
  for (const char* alias : {"a", "b", "c"}) ASSERT_TRUE(list.Add(Record(alias)));
  // Removing the first entry shifts the others; the lookups below check that they still land on
  // the right aliases.
  list.Remove(Record("a"));
  ASSERT_NE(list.FindByAlias("c"), nullptr);
  EXPECT_EQ(list.FindByAlias("c")->ALIASID, "c");
  EXPECT_EQ(list.FindByAlias("a"), nullptr);
  // A removed alias can be added again and goes to the end, while "b" is still present and still
  // refused.
  EXPECT_TRUE(list.Add(Record("a")));
  EXPECT_EQ((list.end() - 1)->ALIASID, "a");
  EXPECT_FALSE(list.Add(Record("b")));
}

// Every row starts from the same file: "cur" (current, with ISCURRENT),
// "two" stored twice, "rem" with a remembered password.
const char kStart[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KOVCONFIG><CONFIGVERS>1.0</CONFIGVERS><LOGININFO><USERINFO>"
    "<USER><ALIASID>cur</ALIASID><NAME>carol</NAME><HOST>10.0.0.1</HOST><PORT>443</PORT><PASSWORD></PASSWORD>"
    "<REMPASSWORD>0</REMPASSWORD><USBKEY></USBKEY><REMPINWORD>0</REMPINWORD><LOGINMODE>0</LOGINMODE>"
    "<PROXDETECT>1</PROXDETECT><ISCURRENT>1</ISCURRENT>"
    "<PROXSERVER><IP>10.0.0.7:443</IP></PROXSERVER></USER>"
    "<USER><ALIASID>two</ALIASID><NAME>first</NAME><HOST>h</HOST><PORT>1</PORT></USER>"
    "<USER><ALIASID>two</ALIASID><NAME>second</NAME><HOST>h</HOST><PORT>2</PORT></USER>"
    "</USERINFO><CURRENTUSER>cur</CURRENTUSER><AUTOLOGIN>0</AUTOLOGIN></LOGININFO></KOVCONFIG>\n";

class ClientStoreUsersTest : public storetest::StoreTest {
 public:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(LoadBytes(store_, kStart));
    // The rows compare against the file in the store's own layout.
    ASSERT_TRUE(store_.Save());
    start_ = FileBytes();
  }
  // The element texts of the connection's first USER in the file, "NAME=bob".
  std::vector<std::string> StoredUser(const std::string& alias) const {
    // The walk resets fields at each USER line and stops at the next USER after the one whose
    // ALIASID matched, so only the first USER with that alias is returned; nested children appear
    // as "PROXSERVER/IP=...".
    std::vector<std::string> fields;
    const std::string prefix = "/KOVCONFIG/LOGININFO/USERINFO/USER/";
    bool in = false;
    for (const std::string& line : Tree(FileBytes())) {
      if (line == "/KOVCONFIG/LOGININFO/USERINFO/USER") {
        if (in) break;
        fields.clear();
        continue;
      }
      // rfind with position 0 is a starts-with test, which skips the USER line itself and
      // everything outside USERINFO.
      if (line.rfind(prefix, 0) != 0) continue;
      fields.push_back(line.substr(prefix.size()));
      if (line == prefix + "ALIASID=" + alias) in = true;
    }
    // No match gives an empty vector, so a caller's at() throws instead of reading another user's
    // fields.
    return in ? fields : std::vector<std::string>{};
  }
  size_t Count(const std::string& needle) const {
    size_t n = 0;
    const std::string bytes = FileBytes();
    // The search restarts one byte after each hit, so overlapping matches are counted too.
    for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) ++n;
    return n;
  }

  CXmlConfig store_;
  std::string start_;
};

TEST_F(ClientStoreUsersTest, Operations) {
  const struct {
    const char* name;
    std::function<bool(CXmlConfig&)> run;  // the operation's result
    bool result;
    bool fileChanged;
    std::function<void(ClientStoreUsersTest&)> check;
  } rows[] = {
      {"AddUser writes the children in order",
       [](CXmlConfig& s) { return s.AddUser(Record("new", "nina", "gw", "8443")); }, true, true,
       [](ClientStoreUsersTest& t) {
         // A new USER gets ten children in a fixed order, with PROXDETECT=0, and no ISCURRENT or
         // PROXSERVER.
         EXPECT_EQ(t.StoredUser("new"),
                   (std::vector<std::string>{"ALIASID=new", "NAME=nina", "HOST=gw", "PORT=8443", "PASSWORD=",
                                             "REMPASSWORD=0", "USBKEY=", "REMPINWORD=0", "LOGINMODE=0",
                                             "PROXDETECT=0"}));
         // The list is the caller's to change.
         EXPECT_FALSE(t.store_.FindUser("new"));
       }},
      {"AddUser of an alias the file holds",
       [](CXmlConfig& s) { return s.AddUser(Record("cur", "other")); }, false, false, nullptr},
      {"AddUser with an empty NAME", [](CXmlConfig& s) { return s.AddUser(Record("new", "")); }, false, false,
       nullptr},
      {"SaveUser of an alias not stored adds it",
       [](CXmlConfig& s) { return s.SaveUser(Record("new", "nina")); }, true, true,
       [](ClientStoreUsersTest& t) { EXPECT_EQ(t.StoredUser("new").at(1), "NAME=nina"); }},
      {"SaveUser of an alias not stored, empty NAME",
       [](CXmlConfig& s) { return s.SaveUser(Record("new", "")); }, false, false, nullptr},
      {"SaveUser of an alias not stored, empty HOST",
       [](CXmlConfig& s) { return s.SaveUser(Record("new", "nina", "")); }, false, false, nullptr},
      {"SaveUser rewrites the children the connection has",
       [](CXmlConfig& s) {
         user_info r = *s.FindUser("cur");
         r.NAME = "carla";
         r.PORT = "4443";
         // ISCURRENT already exists on "cur", so SaveUser overwrites it even with a value other
         // than 0 or 1.
         r.ISCURRENT = "x";
         r.PROXSERVER.clear();  // not the store's to write here
         return s.SaveUser(r);
       },
       true, true,
       [](ClientStoreUsersTest& t) {
         // PROXSERVER is still in the file although the record's list was cleared.
         EXPECT_EQ(t.StoredUser("cur"),
                   (std::vector<std::string>{"ALIASID=cur", "NAME=carla", "HOST=10.0.0.1", "PORT=4443",
                                             "PASSWORD=", "REMPASSWORD=0", "USBKEY=", "REMPINWORD=0",
                                             "LOGINMODE=0", "PROXDETECT=1", "ISCURRENT=x", "PROXSERVER",
                                             "PROXSERVER/IP=10.0.0.7:443"}));
       }},
      {"SaveUser creates no missing child",
       [](CXmlConfig& s) {
         // The first "two" has only NAME, HOST and PORT, and SaveUser fills just those, so the
         // password is not written.
         user_info r = Record("two", "third");
         r.PASSWORD = "pw";
         r.REMPASSWORD = "1";
         return s.SaveUser(r);
       },
       true, true,
       [](ClientStoreUsersTest& t) {
         EXPECT_EQ(t.StoredUser("two"), (std::vector<std::string>{"ALIASID=two", "NAME=third", "HOST=10.0.0.1",
                                                                  "PORT=443"}));
       }},
      {"SaveUserField LOGINMODE changes only that",
       [](CXmlConfig& s) {
         user_info r = *s.FindUser("cur");
         r.LOGINMODE = "2";
         // NAME is changed too, but only the named field reaches the file.
         r.NAME = "not saved";
         return s.SaveUserField(r, "LOGINMODE");
       },
       true, true,
       [](ClientStoreUsersTest& t) {
         const auto f = t.StoredUser("cur");
         EXPECT_EQ(f.at(1), "NAME=carol");
         // Index 8 is LOGINMODE in the ordered child list that starts with ALIASID at 0.
         EXPECT_EQ(f.at(8), "LOGINMODE=2");
       }},
      {"SaveUserField PROXDETECT is no field it writes",
       [](CXmlConfig& s) {
         user_info r = *s.FindUser("cur");
         r.PROXDETECT = "0";
         // PROXDETECT is not among the fields SaveUserField writes, so the call fails and the file
         // stays as it was.
         return s.SaveUserField(r, "PROXDETECT");
       },
       false, false, nullptr},
      {"SaveUserField of a child the connection lacks",
       [](CXmlConfig& s) { return s.SaveUserField(Record("two", "x"), "LOGINMODE"); }, false, false, nullptr},
      {"SaveUserField of an alias not stored adds it",
       [](CXmlConfig& s) { return s.SaveUserField(Record("new", "nina"), "HOST"); }, true, true,
       [](ClientStoreUsersTest& t) { EXPECT_EQ(t.StoredUser("new").size(), 10u); }},
      {"DeleteUser removes every USER of the alias",
       [](CXmlConfig& s) { return s.DeleteUser(Record("two")); }, true, true,
       [](ClientStoreUsersTest& t) {
         // The trailing "<" matches only the exact alias text, and both USER elements of "two" are
         // gone.
         EXPECT_EQ(t.Count("<ALIASID>two<"), 0u);
         EXPECT_FALSE(t.Reloaded()->FindByAlias("two"));
         // Still listed until the caller removes it.
         EXPECT_TRUE(t.store_.FindUser("two"));
         EXPECT_TRUE(t.store_.RemoveListEntry(Record("two")));
         EXPECT_FALSE(t.store_.FindUser("two"));
       }},
      {"DeleteUser of an alias not stored", [](CXmlConfig& s) { return s.DeleteUser(Record("absent")); }, false,
       false, nullptr},
      {"DeleteUser of the empty alias", [](CXmlConfig& s) { return s.DeleteUser(Record("")); }, false, false,
       nullptr},
      {"SetAutoLogin", [](CXmlConfig& s) { return s.SetAutoLogin("1"); }, true, true,
       [](ClientStoreUsersTest& t) { EXPECT_EQ(t.store_.GetAutoLogin(), "1"); }},
      {"SetCurrentUser", [](CXmlConfig& s) { return s.SetCurrentUser("two"); }, true, true,
       [](ClientStoreUsersTest& t) {
         // Only the CURRENTUSER element text changes.
         EXPECT_EQ(t.store_.GetNodeText(XmlConfigXPath::CurrentUser), "two");
         // The current record changes only by a copy or a load.
         EXPECT_EQ(t.store_.GetCurrentUser()->ALIASID, "cur");
       }},
      {"SetProxServers replaces the list everywhere",
       [](CXmlConfig& s) { return s.SetProxServers({"10.0.0.3:443", "10.0.0.1:443", "10.0.0.2:8443"}) == 0; },
       true, true,
       [](ClientStoreUsersTest& t) {
         const std::vector<std::string> want{"10.0.0.3:443", "10.0.0.1:443", "10.0.0.2:8443"};
         // The new list replaces the old one in the current record, in the list entry and in the
         // reloaded file, in the order given.
         EXPECT_EQ(t.store_.GetCurrentUser()->PROXSERVER, want);
         EXPECT_EQ(t.store_.FindUser("cur")->PROXSERVER, want);
         EXPECT_EQ(t.Reloaded()->FindByAlias("cur")->PROXSERVER, want);
         // A single PROXSERVER element holds all three IP children.
         EXPECT_EQ(t.Count("<PROXSERVER>"), 1u);
         std::vector<std::string> out{"kept"};
         EXPECT_EQ(t.store_.GetCurrentProxServers(out), 0);
         // GetCurrentProxServers appends rather than replaces: "kept" plus the three addresses
         // gives 4.
         EXPECT_EQ(out.size(), 4u);
         EXPECT_EQ(out.front(), "kept");
       }},
      {"SetProxServers with an empty list writes none",
       [](CXmlConfig& s) { return s.SetProxServers({}) == 0; }, true, true,
       [](ClientStoreUsersTest& t) {
         // Counting "PROXSERVER" matches both opening and closing tags, so 0 means the element was
         // removed entirely.
         EXPECT_EQ(t.Count("PROXSERVER"), 0u);
         EXPECT_TRUE(t.store_.GetCurrentUser()->PROXSERVER.empty());
       }},
      {"SetProxServers when the current record names no entry",
       [](CXmlConfig& s) {
         // The current record's alias now names no stored connection, so SetProxServers has no
         // USER to write to and returns something other than 0.
         s.CopyToCurrentUser(Record("elsewhere"));
         return s.SetProxServers({"10.0.0.3:443"}) == 0;
       },
       false, false, nullptr},
      {"SetUserPassword stores and reloads",
       [](CXmlConfig& s) {
         user_info r = *s.GetCurrentUser();
         r.REMPASSWORD = "1";
         s.SaveUserField(r, "PASSWORD");  // nothing to protect yet
         // SaveUser stores REMPASSWORD=1 first, so that SetUserPassword is allowed to keep the new
         // password; only the result of SetUserPassword is checked.
         s.SaveUser(r);
         return s.SetUserPassword(r, "n3w");
       },
       true, true,
       [](ClientStoreUsersTest& t) {
         EXPECT_EQ(t.store_.FindUser("cur")->PASSWORD, "n3w");
         EXPECT_EQ(t.store_.GetCurrentUser()->PASSWORD, "n3w");
         // The new password shows in the list entry, in the current record and after a reload.
         EXPECT_EQ(t.Reloaded()->FindByAlias("cur")->PASSWORD, "n3w");
       }},
      {"SetUserPassword of an alias not stored",
       [](CXmlConfig& s) { return s.SetUserPassword(Record("absent"), "pw"); }, false, false, nullptr},
      {"SetUserPassword of a connection without PASSWORD",
       [](CXmlConfig& s) { return s.SetUserPassword(Record("two"), "pw"); }, false, false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row reloads the saved start, so the rows cannot affect one another.
    ASSERT_TRUE(LoadBytes(store_, start_));
    EXPECT_EQ(row.run(store_), row.result);
    // Whether the file changed is checked separately from the returned result.
    EXPECT_EQ(FileBytes() != start_, row.fileChanged);
    if (row.check) row.check(*this);
  }
}

TEST_F(ClientStoreUsersTest, SecretsAreStoredOnlyWhileRemembered) {
  user_info r = Record("sec");
  r.PASSWORD = "pw";
  r.USBKEY = "1234";
  const auto secrets = [&] {
    const auto f = StoredUser("sec");
    // Index 4 is PASSWORD and index 6 is USBKEY in the ordered children; a length greater than 9
    // or 7 means the text after the = is not empty.
    return std::make_pair(f.at(4).size() > 9, f.at(6).size() > 7);  // "PASSWORD=" / "USBKEY=" + text
  };
  const struct {
    const char* remPassword;
    const char* remPin;
    bool password;
    bool pin;
  } cases[] = {{"0", "0", false, false}, {"1", "0", true, false}, {"0", "1", false, true}, {"1", "1", true, true},
               {"", "yes", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.remPassword) + "/" + c.remPin);
    // The start is reloaded for each case, so AddUser of "sec" succeeds each time.
    ASSERT_TRUE(LoadBytes(store_, start_));
    r.REMPASSWORD = c.remPassword;
    r.REMPINWORD = c.remPin;
    ASSERT_TRUE(store_.AddUser(r));
    EXPECT_EQ(secrets(), std::make_pair(c.password, c.pin)) << "AddUser";

    // Remembered first, then forgotten: every writer empties the element.
    user_info all = r;
    all.REMPASSWORD = all.REMPINWORD = "1";
    ASSERT_TRUE(store_.SaveUser(all));
    // Saving r after "all" must empty again any secret that r does not remember.
    ASSERT_TRUE(store_.SaveUser(r));
    EXPECT_EQ(secrets(), std::make_pair(c.password, c.pin)) << "SaveUser";
    // One secret written alone: the stored connection's choice holds,
    // whatever the record handed in says (a web login's says nothing).
    ASSERT_TRUE(store_.SaveUserField(all, "PASSWORD"));
    ASSERT_TRUE(store_.SaveUserField(all, "USBKEY"));
    EXPECT_EQ(secrets(), std::make_pair(c.password, c.pin)) << "SaveUserField";
    ASSERT_TRUE(store_.SetUserPassword(all, "changed"));
    EXPECT_EQ(secrets().first, c.password) << "SetUserPassword";
    // The list entry shows "changed" only when the stored connection remembers the password, and
    // is otherwise empty.
    EXPECT_EQ(store_.FindUser("sec")->PASSWORD, c.password ? "changed" : "");
    // Both choices are now stored as remembered, so the silent record with empty REM fields has
    // both secrets written.
    ASSERT_TRUE(store_.SaveUser(all));
    user_info silent = r;
    silent.REMPASSWORD.clear();
    silent.REMPINWORD.clear();
    ASSERT_TRUE(store_.SaveUserField(silent, "USBKEY"));
    ASSERT_TRUE(store_.SetUserPassword(silent, "again"));
    EXPECT_EQ(secrets(), std::make_pair(true, true)) << "remembered by the stored connection";
    EXPECT_EQ(store_.FindUser("sec")->PASSWORD, "again");
    // USBKEY comes from r's original "1234", written by the SaveUserField call above.
    EXPECT_EQ(store_.FindUser("sec")->USBKEY, "1234");
  }
}

TEST_F(ClientStoreUsersTest, RecordsHandedOutSurviveAReload) {
  const auto list = store_.GetUserList();
  const auto current = store_.GetCurrentUser();
  user_info r = *store_.FindUser("cur");
  r.REMPASSWORD = "1";
  ASSERT_TRUE(store_.SaveUser(r));
  ASSERT_TRUE(store_.SetUserPassword(r, "pw"));
  // The copies are the caller's: unchanged, still readable.
  EXPECT_EQ(list->FindByAlias("cur")->PASSWORD, "");
  EXPECT_EQ(current->NAME, "carol");
  EXPECT_EQ(store_.FindUser("cur")->PASSWORD, "pw");
}

TEST_F(ClientStoreUsersTest, TheCurrentRecordFollowsCurrentUserOnLoad) {
  // CURRENTUSER names a connection the file does not hold: the current
  // record keeps what it held.
  user_info mine = Record("mine", "me");
  ASSERT_TRUE(store_.CopyToCurrentUser(mine));
  ASSERT_TRUE(store_.SetCurrentUser("absent"));
  ASSERT_TRUE(store_.Load(path_));
  // Load keeps the earlier current record when CURRENTUSER names an alias that is not stored.
  EXPECT_EQ(store_.GetCurrentUser(), mine);
  ASSERT_TRUE(store_.SetCurrentUser("two"));
  ASSERT_TRUE(store_.Load(path_));
  // With two USERs named "two", the first one, NAME "first", becomes the current record.
  EXPECT_EQ(store_.GetCurrentUser()->NAME, "first");
}

TEST_F(ClientStoreUsersTest, TheListInMemoryChangesOnlyThroughItsOperations) {
  user_info r = Record("mem", "m");
  EXPECT_TRUE(store_.AddListEntry(r));
  // AddListEntry refuses an alias the list already has.
  EXPECT_FALSE(store_.AddListEntry(r));
  r.NAME = "m2";
  EXPECT_TRUE(store_.CopyToListEntry(r));
  EXPECT_EQ(store_.FindUser("mem")->NAME, "m2");
  // FindByLogin uses the updated NAME with Record's default host and port.
  EXPECT_EQ(store_.FindByLogin("m2@10.0.0.1:443")->ALIASID, "mem");
  EXPECT_FALSE(store_.CopyToListEntry(Record("absent")));
  EXPECT_FALSE(store_.RemoveListEntry(Record("absent")));
  // None of the list operations wrote to the file.
  EXPECT_EQ(FileBytes(), start_);
}

// A gateway's list of preferred gateways is kept only up to its bound.
TEST_F(ClientStoreUsersTest, PreferredGatewaysBeyondTheBoundAreRefused) {
  std::vector<std::string> addresses;
  for (size_t i = 0; i < client::kXmlConfigMaxProxServers; ++i) addresses.push_back("10.0.1." + std::to_string(i) + ":443");
  // A list exactly at kXmlConfigMaxProxServers entries is accepted.
  ASSERT_EQ(store_.SetProxServers(addresses), 0);
  const std::string kept = FileBytes();
  addresses.push_back("10.0.2.1:443");
  EXPECT_EQ(store_.SetProxServers(addresses), -1);
  EXPECT_EQ(FileBytes(), kept);
  // The refusal also leaves the current record's list at the bound rather than at the bound plus
  // one.
  EXPECT_EQ(store_.GetCurrentUser()->PROXSERVER.size(), client::kXmlConfigMaxProxServers);
}

}  // namespace
