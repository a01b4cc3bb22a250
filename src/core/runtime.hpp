#pragma once

// The task runtime: one worker per logical processor for the asynchronous commands, and a
// blocking pool that grows on demand for work that waits on the network or the disk, so that a
// waiting call never holds a thread another call needs. Created on first use and kept for the
// process's life.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace studvane {

// With an idle limit, threads are started as jobs arrive, up to `max_threads` (beyond that jobs wait
// in order), and a thread with nothing to do for that long ends. Without one, all `max_threads`
// start at once and stay.
class ThreadPool {
 public:
  ThreadPool(std::size_t max_threads, std::optional<std::chrono::milliseconds> idle_limit);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);
  // Threads alive now, busy or idle.
  std::size_t thread_count() const;
  bool runs_this_thread() const;

 private:
  struct State;
  static void start_thread(const std::shared_ptr<State>& state);
  std::shared_ptr<State> m_state;
};

struct RuntimeLimits {
  std::size_t workers = 0;           // 0: one per logical processor
  std::size_t blocking_threads = 512;
  std::chrono::milliseconds blocking_idle{10'000};
};

// Tests only: sizes the pools. Takes effect only before either pool is first used; answers
// whether it did.
bool set_runtime_limits(const RuntimeLimits& limits);

ThreadPool& task_pool();
ThreadPool& blocking_pool();

// True on a thread of the blocking pool.
bool on_blocking_thread();

// Starts a task without waiting for it.
inline void spawn_task(std::function<void()> job) { task_pool().post(std::move(job)); }

// Runs blocking work on the blocking pool without waiting for it.
inline void spawn_blocking_detached(std::function<void()> job) { blocking_pool().post(std::move(job)); }

// Runs blocking work on the blocking pool; the future carries its result (or its exception). On a
// blocking thread the work runs at once, so nested waits cannot starve a full pool.
template <typename F>
auto spawn_blocking(F&& work) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  auto future = task->get_future();
  if (on_blocking_thread()) {
    (*task)();
  } else {
    blocking_pool().post([task] { (*task)(); });
  }
  return future;
}

}  // namespace studvane
