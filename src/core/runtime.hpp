#pragma once

// The task runtime: one worker per logical processor for the asynchronous commands, and a
// separate pool for blocking file work. Created on first use and kept for the process's life.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace studvane {

class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

ThreadPool& task_pool();
ThreadPool& blocking_pool();

// Starts a task without waiting for it.
inline void spawn_task(std::function<void()> job) { task_pool().post(std::move(job)); }

// Runs blocking work on the blocking pool; the future carries its result (or its exception).
template <typename F>
auto spawn_blocking(F&& work) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  auto future = task->get_future();
  blocking_pool().post([task] { (*task)(); });
  return future;
}

}  // namespace studvane
