#include "pelmora/worker_pool.h"

#include <gtest/gtest.h>

#include <vector>

#include "pelmora/run_state.h"
#include "platform/console/console.h"
#include "platform/testing/test_backend.h"

namespace {

// Rounds of very different sizes back to back, the small ones done before every thread has
// woken: each task of each round runs exactly once, on a worker index in range, and the
// steps the tasks count reach the progress bar.
TEST(WorkerPool, EveryTaskOfEveryRoundRunsOnce) {
  TestBackend backend;
  Console con;
  con.backend = &backend;
  RunState run;
  run.progress.total = 1 << 30;
  for (int workers : {1, 3, 8}) {
    SCOPED_TRACE(workers);
    WorkerPool pool;
    start_pool(pool, workers);
    EXPECT_GE(pool.workers, 1);
    EXPECT_LE(pool.workers, workers);
    int64_t steps = run.progress.count;
    for (size_t count : {0, 1, 2, 500, 0, 3, 1, 2000, 5, 1}) {
      std::vector<std::atomic<int>> ran(count);
      std::atomic<bool> bad_worker{false};
      run_tasks(pool, run, con, count, [&](size_t t, int w) {
        ran[t].fetch_add(1);
        if (w < 0 || w >= pool.workers) bad_worker = true;
        pool.steps.fetch_add(1);
      });
      steps += static_cast<int64_t>(count);
      for (size_t t = 0; t < count; ++t) ASSERT_EQ(ran[t].load(), 1) << "task " << t << " of " << count;
      EXPECT_FALSE(bad_worker);
      EXPECT_EQ(run.progress.count, steps);
    }
  }
}

}  // namespace
