#include "updater/download_queue.h"

#include <gtest/gtest.h>

#include <string>

#include "common/temp_root.h"

namespace thimbleset {
namespace {

std::string WriteList(const vqtest::TempRoot& root, const std::string& body) {
  const std::string path = root.At("/list.xml");
  vqtest::WriteFileBytes(path, body);
  return path;
}

TEST(DownloadQueueTest, EveryEntryBecomesAnUpdateItemInListOrder) {
  vqtest::TempRoot root;
  UpdateList list(BaseFolders{"/cur", "/win", "/sys"});
  ASSERT_TRUE(list.Load(WriteList(root, R"(<Files>
    <File><FileName>qimbo.exe</FileName><URL>files/qimbo.exe</URL><Length>4096</Length>
      <Execute>YES</Execute><ExecutePar>/WebInstall</ExecutePar></File>
    <File><FileName>libWendle.so</FileName><URL>files/libWendle.so</URL><InstallDir>SYSTEMDIR</InstallDir>
      <Register>YES</Register><ZipFile>YES</ZipFile><ForceOverwrite>YES</ForceOverwrite><Length>-1</Length></File>
    <File><FileName>nothing.txt</FileName></File>
  </Files>)")));
  DownloadQueue queue;
  ASSERT_TRUE(FillDownloadQueue("https://QUJD:REVG@gw.example:4433/lists/qimbo.xml", list, queue));
  EXPECT_EQ(list.Count(), 0u);
  ASSERT_EQ(queue.Count(), 3u);

  DownloadItem* first = queue.First();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, DOWNLOAD_KIND_UPDATE);
  EXPECT_TRUE(first->statusReporting);
  EXPECT_EQ(first->url, "https://gw.example:4433/files/qimbo.exe");
  EXPECT_EQ(first->targetPath, "/cur/qimbo.exe");
  EXPECT_EQ(first->name, "qimbo.exe");
  EXPECT_EQ(first->expectedLength, 4096u);
  EXPECT_TRUE(first->execute);
  EXPECT_FALSE(first->registerFile);
  EXPECT_EQ(first->executePar, "/WebInstall");
  ASSERT_TRUE(queue.Remove(first));
  EXPECT_FALSE(queue.Remove(first));

  DownloadItem* second = queue.First();
  EXPECT_EQ(second->url, "https://gw.example:4433/files/libWendle.so");
  EXPECT_EQ(second->targetPath, "/sys/libWendle.so");
  EXPECT_TRUE(second->registerFile);
  EXPECT_TRUE(second->zipFile);
  EXPECT_TRUE(second->forceOverwrite);
  // A negative Length is no length known, not four gigabytes.
  EXPECT_EQ(second->expectedLength, 0u);
  queue.Remove(second);

  // An entry without a URL has nothing to fetch.
  EXPECT_EQ(queue.First()->url, "");
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_EQ(queue.First(), nullptr);
}

TEST(DownloadQueueTest, AListUrlThatDoesNotSplitFillsNothing) {
  vqtest::TempRoot root;
  UpdateList list(BaseFolders{"/cur", "/win", "/sys"});
  ASSERT_TRUE(list.Load(WriteList(root, "<Files><File><FileName>a</FileName><URL>x</URL></File></Files>")));
  DownloadQueue queue;
  for (const char* url : {"ftp://gw/list.xml", "https://gw:0/list.xml", "https:///list.xml", "gw/list.xml"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(FillDownloadQueue(url, list, queue));
    EXPECT_EQ(queue.Count(), 0u);
  }
  EXPECT_TRUE(FillDownloadQueue("HTTP://gw/list.xml", list, queue));
  EXPECT_EQ(queue.First()->url, "http://gw:80/x");
}

}  // namespace
}  // namespace thimbleset
