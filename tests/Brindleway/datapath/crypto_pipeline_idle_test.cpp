// An idle crypto worker lets go of its keyed contexts: after a rekey the
// aged-out SA's keys are wiped, and a worker that took no batch since must
// not keep its own keyed copy of them for as long as the tunnel stays quiet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "Brindleway/datapath/crypto_pipeline.h"
#include "common/eventually.h"

namespace brindleway {
namespace {

// Counts the workers' keys that are keyed now.
std::atomic<int> g_keyed{0};

struct KeyCountingStage {
  struct Item {
    int value = 0;
  };
  struct Keys {
    bool keyed = false;
    ~Keys() {
      if (keyed) --g_keyed;
    }
  };
  static void Work(Item& item, Keys& keys) {
    if (!keys.keyed) {
      keys.keyed = true;
      ++g_keyed;
    }
    item.value *= 2;
  }
  static void Forget(Keys& keys) {
    if (keys.keyed) --g_keyed;
    keys.keyed = false;
  }
};

TEST(CryptoPipelineIdle, AWorkerIdleForASecondForgetsItsKeysAndKeysAgainForTheNextBatch) {
  constexpr size_t kWorkers = 3;
  CryptoPipeline<KeyCountingStage> pipeline(kWorkers);
  std::vector<int> delivered;
  const auto deliver = [&](KeyCountingStage::Item& item) { delivered.push_back(item.value); };
  // Batches past the inline bound, so that the workers take them.
  const auto submitBatches = [&](int count) {
    for (int b = 0; b < count; ++b) {
      for (int i = 0; i < 4; ++i) pipeline.Add({b * 4 + i}, kPipelineInlineBytes);
      pipeline.Submit(deliver);
    }
    ASSERT_TRUE(vqtest::Eventually([&] {
      pipeline.Collect(deliver);
      return pipeline.InFlight() == 0;
    }));
  };
  submitBatches(12);
  ASSERT_EQ(delivered.size(), 48u);
  ASSERT_GT(g_keyed.load(), 0) << "no worker took a batch";

  // Quiet: every worker lets go of its keys.
  EXPECT_TRUE(vqtest::Eventually([] { return g_keyed.load() == 0; }, std::chrono::seconds(10)))
      << g_keyed.load() << " workers still keyed";

  // The next batches are worked as before, with keys made again.
  delivered.clear();
  submitBatches(6);
  EXPECT_EQ(delivered.size(), 24u);
  for (size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], static_cast<int>(i) * 2);
  EXPECT_GT(g_keyed.load(), 0);
  pipeline.Stop();
  EXPECT_EQ(g_keyed.load(), 0);
}

}  // namespace
}  // namespace brindleway
