#include "core/runtime.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/files.hpp"

namespace studvane {

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t max_threads = 1;
  std::optional<std::chrono::milliseconds> idle_limit;
  ThreadStart start = nullptr;
  std::size_t threads = 0;
  // Threads waiting for a job; a job beyond this count gets a thread of its own.
  std::size_t waiting = 0;
  bool stopping = false;
};

namespace {

thread_local const void* t_pool_state = nullptr;
thread_local bool t_event_loop = false;

void start_std_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace

ThreadPool::ThreadPool(std::size_t max_threads, std::optional<std::chrono::milliseconds> idle_limit, ThreadStart start)
    : m_state(std::make_shared<State>()) {
  m_state->max_threads = max_threads == 0 ? 1 : max_threads;
  m_state->idle_limit = idle_limit;
  m_state->start = start != nullptr ? start : start_std_thread;
  if (idle_limit) return;
  std::lock_guard lock(m_state->mutex);
  // The ones refused now are tried again when jobs find no thread waiting.
  while (m_state->threads < m_state->max_threads) {
    if (start_thread(m_state)) break;
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
  }
  m_state->wake.notify_all();
}

std::expected<void, std::string> ThreadPool::post(std::function<void()> job) {
  std::error_code refused;
  bool queued = false;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->jobs.size() >= m_state->waiting && m_state->threads < m_state->max_threads) {
      refused = start_thread(m_state);
    }
    // Without a new thread the job waits for one the pool already has.
    if (m_state->threads > 0) {
      m_state->jobs.push_back(std::move(job));
      queued = true;
    }
  }
  if (queued) {
    m_state->wake.notify_one();
    return {};
  }
  if (t_event_loop) return std::unexpected(fmt::format("Could not start a thread: {}", files::error_text(refused)));
  job();
  return {};
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->threads;
}

bool ThreadPool::runs_this_thread() const { return t_pool_state == m_state.get(); }

// Threads hold the state, so a pool torn down at exit never leaves them dangling. Counted only once
// started; the new thread waits for the lock held here before it looks at the count.
std::error_code ThreadPool::start_thread(const std::shared_ptr<State>& pool) {
  try {
    pool->start([state = pool] { run_thread(state); });
  } catch (const std::system_error& e) {
    return e.code();
  }
  ++pool->threads;
  return {};
}

void ThreadPool::run_thread(const std::shared_ptr<State>& state) {
  t_pool_state = state.get();
  std::unique_lock lock(state->mutex);
  for (;;) {
    while (state->jobs.empty() && !state->stopping) {
      ++state->waiting;
      bool timed_out = false;
      if (state->idle_limit) {
        timed_out = state->wake.wait_for(lock, *state->idle_limit) == std::cv_status::timeout;
      } else {
        state->wake.wait(lock);
      }
      --state->waiting;
      if (timed_out) break;
    }
    if (state->jobs.empty()) break;
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  --state->threads;
}

namespace {

std::size_t processor_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

std::mutex g_limits_mutex;
RuntimeLimits g_limits;
bool g_pools_started = false;

RuntimeLimits limits_for_start() {
  std::lock_guard lock(g_limits_mutex);
  g_pools_started = true;
  return g_limits;
}

}  // namespace

bool set_runtime_limits(const RuntimeLimits& limits) {
  std::lock_guard lock(g_limits_mutex);
  if (g_pools_started) return false;
  g_limits = limits;
  return true;
}

// Both pools are leaked on purpose: tasks may still run while the process exits.
ThreadPool& task_pool() {
  static ThreadPool* pool = [] {
    const auto limits = limits_for_start();
    return new ThreadPool(limits.workers == 0 ? processor_count() : limits.workers, std::nullopt, limits.thread_start);
  }();
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = [] {
    const auto limits = limits_for_start();
    return new ThreadPool(limits.blocking_threads, limits.blocking_idle, limits.thread_start);
  }();
  return *pool;
}

bool on_blocking_thread() { return blocking_pool().runs_this_thread(); }

void mark_event_loop_thread() { t_event_loop = true; }

}  // namespace studvane
