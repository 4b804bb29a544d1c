// A few threads that take numbered tasks from a shared counter, kept from one round of tasks
// to the next, while the run's own thread keeps the progress bar moving and looks for Ctrl+C.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

struct Console;
struct RunState;

// task(t, w): task number t on worker w (0 .. workers - 1, each worker one thread).
using PoolTask = std::function<void(size_t, int)>;

struct WorkerPool {
  int workers = 1;  // threads started; 1 also when none could be: the tasks then run inline
  std::vector<pthread_t> threads;
  std::mutex mutex;
  std::condition_variable wake, finished;
  uint64_t round = 0;  // counts rounds, so a thread knows a new one from the last
  bool quit = false;
  const PoolTask* task = nullptr;
  size_t count = 0;
  std::atomic<size_t> next_task{0};
  size_t tasks_done = 0;
  // Threads through with the round: the next one starts only when every thread has left it,
  // so that none takes a task number of the new round for the old round's task.
  size_t threads_done = 0;
  // Progress steps counted by the tasks; the run's thread draws them.
  std::atomic<int64_t> steps{0};

  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();
};

// Starts up to `workers` threads (none for one worker); fewer when the system refuses one.
void start_pool(WorkerPool& pool, int workers);
// Runs task(t, w) for t = 0 .. count-1 and returns when all are done; meanwhile the calling
// thread draws the steps the tasks count and looks for Ctrl+C. Without threads the tasks run
// here, in order.
void run_tasks(WorkerPool& pool, RunState& run, Console& con, size_t count, const PoolTask& task);
// Ends the threads; the destructor does it too.
void stop_pool(WorkerPool& pool);
