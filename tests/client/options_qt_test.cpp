// The Options dialog as Qt widgets under QT_QPA_PLATFORM=offscreen: its
// two pages with three saved connections in the tree, in English and
// Chinese, and the tree's pop-up menu on "Saved Connection".
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>

#include "client/options_fixture.h"
#include "common/qt_await.h"
#include "common/screenshot_dir.h"
#include "platform/ui/qt/qt_dialog_view.h"
#include "platform/ui/qt/qt_host.h"

namespace {

using namespace client;
using namespace optionstest;
using platform::ui::QtDialogView;
using platform::ui::QtHost;

// Drives the dialog as real Qt widgets through QtHost, against a store of its own holding three
// connections with login modes "0", "1" and "2"; "home" is current and auto-login is on, so both
// pages open with filled fields.
class OptionsDialogQt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadXmlConfig(store_), 0);
    // Each record goes in both as a user and as a list entry, the same pair of calls Seed makes in
    // the shared fixture.
    for (const user_info& c : {Connection("work", "0", "pw"), Connection("home", "1", "pw", "1234"),
                               Connection("lab", "2", "", "1234")}) {
      ASSERT_TRUE(store_.AddUser(c));
      ASSERT_TRUE(store_.AddListEntry(c));
    }
    ASSERT_TRUE(store_.SetCurrentUser("home"));
    ASSERT_TRUE(store_.SetAutoLogin("1"));
  }

  // The strings are set before the dialog is built, so it opens in that language. The context
  // carries only the store and the program's auto-start, with no certificates or auto-logon
  // sender. Waiting for the window to be exposed lets screenshots and clicks land on a drawn
  // window. It may return null after recording a failure, so callers assert on it.
  Dialog* Open(uint16_t language) {
    host_.SetStrings(vqtest::ClientStrings(language));
    OptionsContext context;
    context.store = &store_;
    UseProgramAutoStart(context);
    Dialog* d = OpenOptionsDialog(host_, nullptr, context);
    host_.ProcessEvents();
    EXPECT_NE(d, nullptr);
    if (d) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(host_.View(*d)));
    }
    return d;
  }
  // Controls are found by object name, which is the control id written as decimal text.
  QTreeWidget* Tree(Dialog& d) { return host_.View(d)->findChild<QTreeWidget*>(QString::number(IDC_OPTIONS_TREE)); }
  QTreeWidgetItem* ItemNamed(QTreeWidget* tree, const QString& text) {
    // The search is recursive because saved connections sit two levels down, under "Saved
    // Connection" below the root item. If an alias repeats, the first match wins.
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
  }

  // What a person types into a field: the old text selected and typed over.
  void TypeInto(Dialog& page, int id, const QString& text) {
    // The field is focused, Ctrl+A selects its old text, and Backspace clears it before typing.
    // The page therefore gets key events as from a person, not a programmatic setText.
    auto* field = host_.View(page)->findChild<QLineEdit*>(QString::number(id));
    ASSERT_NE(field, nullptr) << id;
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    host_.ProcessEvents();
  }
  void Click(Dialog& page, int id) {
    auto* button = host_.View(page)->findChild<QPushButton*>(QString::number(id));
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
    host_.ProcessEvents();
  }
  // Clicks an item of the tree where it is drawn.
  void ClickItem(QTreeWidget* tree, const QString& text) {
    QTreeWidgetItem* item = ItemNamed(tree, text);
    ASSERT_NE(item, nullptr) << text.toStdString();
    // The click goes to the viewport at the centre of the item's drawn rectangle, in viewport
    // coordinates.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(item).center());
    host_.ProcessEvents();
  }
  // Answers the box with this text by its OK, once it is shown.
  void Confirm(uint32_t stringId) {
    // The box is looked up by the string id of its message, so this works in either language.
    QMessageBox* box = vqtest::AwaitBox(host_, stringId);
    ASSERT_NE(box, nullptr) << "no box " << stringId;
    // On a real X server a click before the window manager has shown the
    // box can go astray: wait for it, and for the box to go after the click.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box)) << "box " << stringId << " not shown";
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(vqtest::AwaitUi(host_, [&] { return host_.PendingBoxes().empty(); })) << "box " << stringId << " stayed";
  }

  // Declared first, so the fresh root exists before the store and host are built and is torn down
  // after them.
  vqtest::TempRoot root_;
  CXmlConfig store_;
  platform::FakeClock clock_;
  QtHost host_{clock_, VQ_CLIENT_RES_DIR};
};

TEST_F(OptionsDialogQt, ScreenshotsOfBothPages) {
  const std::string dir = vqtest::ScreenshotDir();
  // 1033 and 2052 are the English and Chinese locale ids; each language gets its own pictures.
  for (uint16_t language : {1033, 2052}) {
    SCOPED_TRACE(language);
    Dialog* d = Open(language);
    ASSERT_NE(d, nullptr);
    QTreeWidget* tree = Tree(*d);
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(ItemNamed(tree, "lab"), nullptr);
    // The saved connections' parent starts expanded, so every alias shows in the tree without a
    // click.
    EXPECT_TRUE(ItemNamed(tree, "lab")->parent()->isExpanded());

    const std::string general = dir + "/options_general_" + std::to_string(language) + ".png";
    // An older picture is removed first, so the size check can only pass on the file this run
    // writes.
    std::filesystem::remove(general);
    ASSERT_TRUE(host_.Screenshot(*d, general));
    // A picture above 2000 bytes shows the window was drawn, not left blank.
    EXPECT_GT(std::filesystem::file_size(general), 2000u);

    // Making "home" current switches the pages: Saved Connection shows with its fields loaded, and
    // General hides.
    tree->setCurrentItem(ItemNamed(tree, "home"));
    host_.ProcessEvents();
    Dialog* saved = host_.FindDialog(IDD_SAVED_CONNECTION);
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(host_.View(*saved)->isVisible());
    EXPECT_FALSE(host_.View(*host_.FindDialog(IDD_OPTIONS_GENERAL))->isVisible());
    EXPECT_EQ(saved->Text(IDC_CONNECTION_NAME), "home");
    const std::string page = dir + "/options_saved_connection_" + std::to_string(language) + ".png";
    std::filesystem::remove(page);
    ASSERT_TRUE(host_.Screenshot(*d, page));
    EXPECT_GT(std::filesystem::file_size(page), 2000u);
    // The dialog is closed, so the next language opens a fresh one.
    d->EndDialog(platform::ui::IDCANCEL);
    host_.ProcessEvents();
  }
}

TEST_F(OptionsDialogQt, RightClickOnSavedConnectionOffersOnlyAddUser) {
  Dialog* d = Open(1033);
  ASSERT_NE(d, nullptr);
  QTreeWidget* tree = Tree(*d);
  ASSERT_NE(tree, nullptr);
  QTreeWidgetItem* item = ItemNamed(tree, "Saved Connection");
  ASSERT_NE(item, nullptr);
  const QPoint at = tree->visualItemRect(item).center();
  // The left-button-free click makes the item current, which the later check on currentItem relies
  // on.
  QTest::mouseClick(tree->viewport(), Qt::RightButton, Qt::NoModifier, at);
  // The right button's context-menu request, as the window system sends it.
  QContextMenuEvent request(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
  QApplication::sendEvent(tree->viewport(), &request);
  host_.ProcessEvents();
  EXPECT_EQ(tree->currentItem(), item);
  QMenu* menu = host_.PopupWidget();
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  for (QAction* action : menu->actions()) texts << action->text();
  // Exactly one entry is expected, with no Delete or Change beside Add User.
  EXPECT_EQ(texts, QStringList{"Add User"});

  // Choosing it clears the Saved Connection page for a new connection.
  menu->actions().front()->trigger();
  host_.ProcessEvents();
  Dialog* saved = host_.FindDialog(IDD_SAVED_CONNECTION);
  ASSERT_NE(saved, nullptr);
  EXPECT_TRUE(host_.View(*saved)->isVisible());
  EXPECT_EQ(saved->Text(IDC_CONNECTION_NAME), "");
  d->EndDialog(platform::ui::IDCANCEL);
  host_.ProcessEvents();
}

// The window keeps its size while saved connections come and go: the tree's
// width once grew by its own margin at every change of its items.
TEST_F(OptionsDialogQt, WidthStaysAsConnectionsAreAddedRenamedAndDeleted) {
  for (uint16_t language : {1033, 2052}) {
    SCOPED_TRACE(language);
    Dialog* d = Open(language);
    ASSERT_NE(d, nullptr);
    QtDialogView* view = host_.View(*d);
    QTreeWidget* tree = Tree(*d);
    ASSERT_NE(tree, nullptr);
    // Both widths are taken before any change, as the baseline for every later check.
    const int width = view->width();
    const int treeWidth = tree->width();

    // "Saved Connection" is reached by position, because its text differs between the two
    // languages.
    ClickItem(tree, tree->topLevelItem(0)->child(1)->text(0));  // "Saved Connection": a new one
    Dialog* saved = nullptr;
    // The page may appear only after further events. A timeout here is caught by the assert that
    // follows.
    vqtest::AwaitUi(host_, [&] { return (saved = host_.FindDialog(IDD_SAVED_CONNECTION)) != nullptr; });
    ASSERT_NE(saved, nullptr);
    TypeInto(*saved, IDC_CONNECTION_NAME, "lab2");
    TypeInto(*saved, IDC_CONNECTION_SERVER, "10.0.0.9");
    TypeInto(*saved, IDC_CONNECTION_PORT, "443");
    TypeInto(*saved, IDC_CONNECTION_USER, "carol");
    Click(*saved, IDC_CONNECTION_APPLY);
    Confirm(IDS_ADD_CONNECTION);
    ASSERT_TRUE(vqtest::AwaitUi(host_, [&] { return ItemNamed(tree, "lab2") != nullptr; })) << "added";
    EXPECT_EQ(view->width(), width) << "after the add";
    EXPECT_EQ(tree->width(), treeWidth);

    // The page still shows "lab2", so a new name plus Apply asks to change that connection, not to
    // add one.
    TypeInto(*saved, IDC_CONNECTION_NAME, "lab3");
    Click(*saved, IDC_CONNECTION_APPLY);
    Confirm(IDS_CHANGE_CONNECTION);
    ASSERT_TRUE(vqtest::AwaitUi(host_, [&] { return ItemNamed(tree, "lab3") != nullptr; })) << "renamed";
    EXPECT_EQ(view->width(), width) << "after the rename";

    // Delete acts on the connection now named "lab3".
    Click(*saved, IDC_CONNECTION_DELETE);
    Confirm(IDS_DELETE_CONNECTION);
    ASSERT_TRUE(vqtest::AwaitUi(host_, [&] { return ItemNamed(tree, "lab3") == nullptr; })) << "deleted";
    EXPECT_EQ(view->width(), width) << "after the delete";
    EXPECT_EQ(tree->width(), treeWidth);
    d->EndDialog(platform::ui::IDCANCEL);
    host_.ProcessEvents();
  }
}

// Apply and Close of the General page keep a button's width whatever the
// Default Connection box holds: they once stretched with its column, as
// wide as its longest connection name.
TEST_F(OptionsDialogQt, GeneralPageButtonsKeepTheirWidthWhateverTheDefaultConnectionHolds) {
  for (uint16_t language : {1033, 2052}) {
    SCOPED_TRACE(language);
    CXmlConfig& store = store_;
    struct Widths {
      int apply = 0, close = 0, combo = 0;
    };
    // Each measurement opens a new dialog, so the Default Connection box is filled from the store
    // as it stands. On a failure it returns zero widths.
    auto measure = [&](const char* picture) {
      Widths w;
      Dialog* d = Open(language);
      EXPECT_NE(d, nullptr);
      if (d == nullptr) return w;
      Dialog* general = nullptr;
      vqtest::AwaitUi(host_, [&] { return (general = host_.FindDialog(IDD_OPTIONS_GENERAL)) != nullptr; });
      EXPECT_NE(general, nullptr);
      if (general != nullptr) {
        QtDialogView* page = host_.View(*general);
        auto* combo = page->findChild<QComboBox*>(QString::number(IDC_DEFAULT_CONNECTION));
        auto* apply = page->findChild<QPushButton*>(QString::number(IDC_OPTIONS_APPLY));
        auto* close = page->findChild<QPushButton*>(QString::number(IDC_OPTIONS_CLOSE));
        EXPECT_TRUE(combo && apply && close);
        if (combo && apply && close) w = {apply->width(), close->width(), combo->width()};
      }
      // Pictures are named by their case and language, so both runs keep their own.
      const std::string path = vqtest::ScreenshotDir() + "/" + picture + "_" + std::to_string(language) + ".png";
      EXPECT_TRUE(host_.Screenshot(*d, path));
      d->EndDialog(platform::ui::IDCANCEL);
      host_.ProcessEvents();
      return w;
    };
    const Widths shortNames = measure("options_general_short_names");
    // The long name is added only between the two measurements.
    const user_info wide = Connection("a connection with a much longer name than the others", "0", "pw");
    ASSERT_TRUE(store.AddUser(wide));
    ASSERT_TRUE(store.AddListEntry(wide));
    const Widths longName = measure("options_general_long_name");
    // This must hold, or equal button widths would prove nothing.
    ASSERT_GT(longName.combo, shortNames.combo) << "the box grew with the long name";
    EXPECT_EQ(longName.apply, shortNames.apply);
    EXPECT_EQ(longName.close, shortNames.close);
    // The long name is removed again, so the next language starts with the three short names.
    ASSERT_TRUE(store.DeleteUser(wide));
    ASSERT_TRUE(store.RemoveListEntry(wide));
  }
}

}  // namespace
