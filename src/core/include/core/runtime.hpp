#pragma once

// The task runtime: one worker per logical processor for the asynchronous commands, and a
// blocking pool that grows on demand for work that waits on the network or the disk, so that a
// waiting call never holds a thread another call needs. Created on first use and kept for the
// process's life.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

namespace studvane {

// With an idle limit, threads are started as jobs arrive, up to `max_threads` (beyond that jobs wait
// in order), and a thread with nothing to do for that long ends. Without one, all `max_threads`
// start at once and stay.
//
// A thread the system refuses (a task limit, say) is not counted and is tried again as jobs
// arrive; meanwhile the threads the pool has take the jobs. A pool left with no thread at all
// runs a job in place on the posting thread, except on the event-loop thread, where it refuses.
class ThreadPool {
 public:
  // Starts a detached thread running `body`; throws std::system_error when the system refuses.
  using ThreadStart = void (*)(std::function<void()> body);

  ThreadPool(std::size_t max_threads, std::optional<std::chrono::milliseconds> idle_limit, ThreadStart start = nullptr);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues the job, or runs it in place as above. The error, the system's reason a thread could
  // not be started, means the job was dropped without running.
  [[nodiscard]] std::expected<void, std::string> post(std::function<void()> job);
  // Threads alive now, busy or idle.
  std::size_t thread_count() const;
  bool runs_this_thread() const;

 private:
  struct State;
  // Under the state's lock; the error code of a refused thread.
  static std::error_code start_thread(const std::shared_ptr<State>& state);
  static void run_thread(const std::shared_ptr<State>& state);
  std::shared_ptr<State> m_state;
};

struct RuntimeLimits {
  std::size_t workers = 0;  // 0: one per logical processor
  std::size_t blocking_threads = 512;
  std::chrono::milliseconds blocking_idle{10'000};
  ThreadPool::ThreadStart thread_start = nullptr;  // nullptr: std::thread
};

// Tests only: sizes the pools. Takes effect only before either pool is first used; answers
// whether it did.
bool set_runtime_limits(const RuntimeLimits& limits);

ThreadPool& task_pool();
ThreadPool& blocking_pool();

// True on a thread of the blocking pool.
bool on_blocking_thread();

// Marks the calling thread as the one running the window's event loop: work that finds no thread
// is refused there rather than run in place, which would freeze the window.
void mark_event_loop_thread();

// Starts a task without waiting for it; errors as ThreadPool::post.
[[nodiscard]] inline std::expected<void, std::string> spawn_task(std::function<void()> job) {
  return task_pool().post(std::move(job));
}

// Runs blocking work on the blocking pool without waiting for it; errors as ThreadPool::post.
[[nodiscard]] inline std::expected<void, std::string> spawn_blocking_detached(std::function<void()> job) {
  return blocking_pool().post(std::move(job));
}

// Runs blocking work on the blocking pool; the future carries its result (or its exception). On a
// blocking thread the work runs at once, so nested waits cannot starve a full pool. Work the pool
// refuses leaves the future broken (std::future_error).
template <typename F>
auto spawn_blocking(F&& work) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  auto future = task->get_future();
  if (on_blocking_thread()) {
    (*task)();
  } else {
    (void)blocking_pool().post([task] { (*task)(); });
  }
  return future;
}

}  // namespace studvane
