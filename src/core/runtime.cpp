#include "core/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace studvane {

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
};

ThreadPool::ThreadPool(unsigned threads) : m_state(std::make_shared<State>()) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    // Workers hold the state, so a pool torn down at exit never leaves them dangling.
    std::thread([state = m_state] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(state->mutex);
          state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
          if (state->jobs.empty()) return;
          job = std::move(state->jobs.front());
          state->jobs.pop_front();
        }
        job();
      }
    }).detach();
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
  }
  m_state->wake.notify_all();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->jobs.push_back(std::move(job));
  }
  m_state->wake.notify_one();
}

namespace {
unsigned processor_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
}  // namespace

// Both pools are leaked on purpose: tasks may still run while the process exits.
ThreadPool& task_pool() {
  static ThreadPool* pool = new ThreadPool(processor_count());
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool(processor_count());
  return *pool;
}

}  // namespace studvane
