#include "pelmora/worker_pool.h"

#include <malloc.h>

#include <chrono>

#include "pelmora/interrupt.h"
#include "pelmora/run_state.h"

namespace {

// A worker's stack: the sort needs little, and small stacks keep the address space small
// (a run may have a limit on it).
constexpr size_t WORKER_STACK_BYTES = 512 * 1024;

struct Start {
  WorkerPool* pool;
  int index;
  uint64_t round;  // the last round before the thread's first
};

void* work(void* arg) {
  Start* start = static_cast<Start*>(arg);
  WorkerPool& pool = *start->pool;
  int index = start->index;
  uint64_t seen = start->round;
  delete start;
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    pool.wake.wait(lock, [&] { return pool.quit || pool.round != seen; });
    if (pool.quit) return nullptr;
    seen = pool.round;
    const PoolTask& task = *pool.task;
    size_t count = pool.count;
    lock.unlock();
    size_t done = 0;
    for (size_t t; (t = pool.next_task.fetch_add(1)) < count; ++done) task(t, index);
    lock.lock();
    pool.tasks_done += done;
    if (++pool.threads_done == pool.threads.size()) pool.finished.notify_all();
  }
}

void catch_up(WorkerPool& pool, RunState& run, Console& con, int64_t& drawn) {
  int64_t now = pool.steps.load(std::memory_order_relaxed);
  for (; drawn < now; ++drawn) progress_step(run.progress, con);
}

}  // namespace

WorkerPool::~WorkerPool() { stop_pool(*this); }

void start_pool(WorkerPool& pool, int workers) {
  stop_pool(pool);
  pool.quit = false;
  pool.workers = 1;
  if (workers <= 1) return;
  // One malloc arena for all threads: each further one would reserve 64 MB of address space.
  // And a fixed threshold for taking blocks straight from the system: the workers' buffers
  // then go back to it when freed, instead of raising the threshold and staying resident.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  for (int w = 0; w < workers; ++w) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, WORKER_STACK_BYTES);
    pthread_t id;
    Start* start = new Start{&pool, w, pool.round};
    int err = pthread_create(&id, &attr, work, start);
    pthread_attr_destroy(&attr);
    if (err != 0) {  // fewer workers, same files
      delete start;
      break;
    }
    pool.threads.push_back(id);
  }
  pool.workers = pool.threads.empty() ? 1 : static_cast<int>(pool.threads.size());
}

void stop_pool(WorkerPool& pool) {
  if (pool.threads.empty()) return;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.quit = true;
    pool.wake.notify_all();
  }
  for (pthread_t id : pool.threads) pthread_join(id, nullptr);
  pool.threads.clear();
  pool.workers = 1;
}

void run_tasks(WorkerPool& pool, RunState& run, Console& con, size_t count, const PoolTask& task) {
  int64_t drawn = pool.steps.load();
  if (pool.threads.empty()) {
    for (size_t t = 0; t < count; ++t) {
      task(t, 0);
      catch_up(pool, run, con, drawn);
    }
    return;
  }
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.task = &task;
  pool.count = count;
  pool.next_task.store(0);
  pool.tasks_done = 0;
  ++pool.round;
  pool.wake.notify_all();
  pool.threads_done = 0;
  while (pool.threads_done < pool.threads.size()) {
    pool.finished.wait_for(lock, std::chrono::milliseconds(20));
    lock.unlock();
    catch_up(pool, run, con, drawn);
    look_for_interrupt();  // the keyboard is looked at from this thread only
    lock.lock();
  }
  pool.task = nullptr;
  lock.unlock();
  catch_up(pool, run, con, drawn);
}
