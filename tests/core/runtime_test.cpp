/*
 * Tests ThreadPool and the asynchronous command dispatch built on it. A ThreadPool takes a thread
 * bound, an idle timeout (nullopt for a fixed pool) and optionally a function that starts threads.
 * A growing pool starts threads as jobs wait and ends idle ones, while a fixed pool starts its
 * threads when it is built. limited_start makes thread starts fail with EAGAIN once its budget is
 * spent, to show how refused threads are handled on and off the thread marked as the event loop.
 * The AsyncCommands tests set process-wide limits with set_runtime_limits and send calls through
 * invoke_handler. Their update checks hang on a SilentListener until it drops its connections.
 */
#include "core/runtime.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace studvane {
namespace {

using namespace std::chrono_literals;

// Waits for `done` up to a generous deadline; false when it never came true.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The condition is polled every 5 ms until the steady-clock deadline passes.
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Jobs that hold their thread until released, counting how many are running.
// The pool's threads are detached, so the jobs share the state they use:
// a job still unlocking after the test ends must not touch freed memory.
class Holds {
 public:
  std::function<void()> job() {
    // Each job copies the shared_ptr, so State lives as long as any job, even after the Holds
    // object is gone.
    return [state = m_state] {
      std::unique_lock lock(state->mutex);
      ++state->running;
      // With the predicate, a job that starts after release() has already run does not block.
      state->cv.wait(lock, [&] { return state->released; });
      --state->running;
    };
  }
  int running() {
    std::lock_guard lock(m_state->mutex);
    return m_state->running;
  }
  void release() {
    std::lock_guard lock(m_state->mutex);
    m_state->released = true;
    m_state->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    int running = 0;
    bool released = false;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

TEST(ThreadPool, GrowsForEachWaitingJobUpToItsBoundAndIdleThreadsEnd) {
  ThreadPool pool(3, 50ms);
  // No thread exists until the first job is posted.
  EXPECT_EQ(pool.thread_count(), 0u);
  Holds holds;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool.post(holds.job()));
  // Three run side by side; the fourth waits for a free thread.
  ASSERT_TRUE(eventually([&] { return holds.running() == 3; }));
  // The extra wait shows the fourth job still has no thread of its own; the bound of 3 holds.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(holds.running(), 3);
  EXPECT_EQ(pool.thread_count(), 3u);
  holds.release();
  // After release, the fourth job runs on a freed thread, and then all three idle out after 50 ms.
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; })) << pool.thread_count();
  EXPECT_EQ(holds.running(), 0);

  // Idle threads that ended are started again when work comes.
  const auto ran = std::make_shared<std::promise<void>>();
  // A pool that is back to zero threads starts one again for new work.
  EXPECT_TRUE(pool.post([ran] { ran->set_value(); }));
  EXPECT_EQ(ran->get_future().wait_for(10s), std::future_status::ready);
}

TEST(ThreadPool, JobsPostedBackToBackEachGetAThread) {
  // The 10 s idle timeout keeps the first thread alive, idle, for the whole test.
  ThreadPool pool(8, 10s);
  Holds holds;
  // One idle thread is not enough for two jobs posted before it wakes.
  EXPECT_TRUE(pool.post([] {}));
  ASSERT_TRUE(eventually([&] { return pool.thread_count() == 1; }));
  std::this_thread::sleep_for(20ms);
  // If the idle thread were counted as free for all five jobs, fewer would run; five running at
  // once shows each waiting job got a thread, within the bound of 8.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(pool.post(holds.job()));
  EXPECT_TRUE(eventually([&] { return holds.running() == 5; })) << holds.running();
  holds.release();
}

// Starts threads while starts are left, then refuses as a task limit does.
std::atomic<int> g_starts_left{0};
void limited_start(std::function<void()> body) {
  // fetch_sub returns the value before the decrement. With a budget of 1, the first call sees 1
  // and starts a thread, and every later call sees 0 or less and throws.
  if (g_starts_left.fetch_sub(1) <= 0) throw std::system_error(EAGAIN, std::generic_category());
  std::thread(std::move(body)).detach();
}

// The error a post gives when no thread can start; its tail is the message for EAGAIN.
const std::string k_no_thread = "Could not start a thread: Resource temporarily unavailable";

// Runs `work` on a thread that stands for the window's event loop.
template <typename F>
void on_event_loop(F work) {
  // Capturing work by reference is fine because join waits for the thread.
  std::thread([&work] {
    mark_event_loop_thread();
    work();
  }).join();
}

TEST(ThreadPool, RefusedThreadsAreNotCountedAndTheirJobsWaitForTheThreadsThereAre) {
  // The budget gives one thread, to the held job, and the next three posts are each refused a
  // thread.
  g_starts_left = 1;
  ThreadPool pool(4, 10s, limited_start);
  Holds holds;
  ASSERT_TRUE(pool.post(holds.job()));
  ASSERT_TRUE(eventually([&] { return holds.running() == 1; }));
  // Each of these asks for a thread of its own and is refused one.
  struct RanOn {
    std::mutex mutex;
    std::vector<std::thread::id> ids;
  };
  const auto ran_on = std::make_shared<RanOn>();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.post([ran_on] {
      std::lock_guard lock(ran_on->mutex);
      ran_on->ids.push_back(std::this_thread::get_id());
    }));
  }
  // Refused starts are not counted as threads.
  EXPECT_EQ(pool.thread_count(), 1u);
  holds.release();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(ran_on->mutex);
    return ran_on->ids.size() == 3;
  }));
  std::lock_guard lock(ran_on->mutex);
  // These jobs ran on the pool's one thread once it was freed, not in place on the posting thread.
  for (const auto id : ran_on->ids) EXPECT_NE(id, std::this_thread::get_id());

  // A fixed pool keeps the threads it got.
  g_starts_left = 2;
  // A fixed pool tries for all 4 threads when built and keeps the 2 it got.
  ThreadPool fixed(4, std::nullopt, limited_start);
  EXPECT_EQ(fixed.thread_count(), 2u);
  const auto ran = std::make_shared<std::promise<void>>();
  ASSERT_TRUE(fixed.post([ran] { ran->set_value(); }));
  EXPECT_EQ(ran->get_future().wait_for(10s), std::future_status::ready);
}

TEST(ThreadPool, WithoutAnyThreadAJobRunsInPlaceExceptOnTheEventLoop) {
  g_starts_left = 0;
  using Idle = std::optional<std::chrono::milliseconds>;
  for (const Idle idle : {Idle(10s), Idle()}) {
    SCOPED_TRACE(idle ? "growing pool" : "fixed pool");
    ThreadPool pool(4, idle, limited_start);
    std::optional<std::thread::id> ran_on;
    EXPECT_TRUE(pool.post([&] { ran_on = std::this_thread::get_id(); }));
    // With no thread at all, off the event loop, post runs the job on the caller's thread before
    // returning true.
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    ran_on.reset();
    std::expected<void, std::string> posted;
    // On the event loop thread the same post fails with k_no_thread, and the job is never run.
    on_event_loop([&] { posted = pool.post([&] { ran_on = std::this_thread::get_id(); }); });
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), k_no_thread);
    EXPECT_FALSE(ran_on);
    EXPECT_EQ(pool.thread_count(), 0u);
  }
}

// Accepts connections and never answers them, until closed.
class SilentListener {
 public:
  SilentListener() {
    // SOCK_CLOEXEC keeps the socket out of any program a child process execs.
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding port 0 lets the kernel pick a free port, which getsockname then reads back.
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_socket, 64) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
      for (;;) {
        // Accepting stops once close() shuts down the listening socket.
        const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::lock_guard lock(m_mutex);
        // A connection accepted after close() is closed at once, so no descriptor outlives
        // close().
        if (m_closed) {
          ::close(client);
          return;
        }
        m_clients.push_back(client);
      }
    });
  }
  ~SilentListener() { close(); }

  int port() const { return m_port; }
  std::size_t accepted() {
    std::lock_guard lock(m_mutex);
    return m_clients.size();
  }
  // Drops every connection, so waiting clients fail at once.
  void close() {
    {
      std::lock_guard lock(m_mutex);
      // A second call, such as the destructor's after an explicit close(), does nothing.
      if (m_closed) return;
      m_closed = true;
      for (const int client : m_clients) ::close(client);
    }
    ::shutdown(m_socket, SHUT_RDWR);
    m_thread.join();
    ::close(m_socket);
  }

 private:
  int m_socket = -1;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<int> m_clients;
  bool m_closed = false;
};

// Calls made without waiting, each answer counted.
class Calls {
 public:
  Calls(std::shared_ptr<const Settings> settings, platform::Platform platform)
      : m_settings(std::move(settings)), m_platform(platform) {}

  std::shared_future<Answer> send(const std::string& name, const nlohmann::json& args) {
    auto answered = std::make_shared<std::promise<Answer>>();
    // The future is shared because the tests call get() on it more than once.
    std::shared_future<Answer> future = answered->get_future().share();
    CommandCall call;
    call.name = name;
    call.args = args;
    call.app.settings = m_settings;
    call.app.platform = m_platform;
    // The callback captures this, so the Calls object must outlive every answer. A second answer
    // to the same call would make set_value throw, and m_answers counts every call of the
    // callback.
    call.respond = [this, answered](Answer answer) {
      ++m_answers;
      answered->set_value(std::move(answer));
    };
    // invoke_handler must take the call.
    EXPECT_TRUE(invoke_handler(call));
    return future;
  }
  int answers() const { return m_answers; }

 private:
  std::shared_ptr<const Settings> m_settings;
  platform::Platform m_platform;
  std::atomic<int> m_answers{0};
};

std::shared_ptr<const Settings> update_page_on(const SilentListener& listener) {
  // The update page points at the silent listener, so each check hangs until the listener drops
  // its connections.
  Settings settings = compiled_settings();
  settings.update_page_url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/studvane/page";
  return std::make_shared<const Settings>(std::move(settings));
}

TEST(AsyncCommands, OpenUrlAnswersAtOnceWhileUpdateChecksWaitOnTheNetwork) {
  // set_runtime_limits succeeds only once per process: 1 worker and 2 blocking threads here.
  ASSERT_TRUE(set_runtime_limits({.workers = 1, .blocking_threads = 2})) << "run each test in its own process";
  SilentListener listener;
  support::RecordingLauncher launcher;
  Calls calls(update_page_on(listener), {&platform::system_steam_folders(), &launcher});
  // Setting no_proxy to * keeps a proxy named in the environment from taking the loopback
  // requests.
  support::ScopedEnv no_proxy("no_proxy", "*");

  std::vector<std::shared_future<Answer>> checks;
  for (int i = 0; i < 4; ++i) checks.push_back(calls.send("check_for_updates", nlohmann::json::object()));
  // Only two of the four checks connect, one on each blocking thread; the other two wait their
  // turn.
  ASSERT_TRUE(eventually([&] { return listener.accepted() == 2; }));

  // open_url is answered while every blocking thread is busy, so it does not wait on them.
  const auto opened = calls.send("open_url", {{"url", "https://example.com/a"}});
  ASSERT_EQ(opened.wait_for(5s), std::future_status::ready) << "open_url waited behind the update checks";
  EXPECT_TRUE(opened.get().ok);
  EXPECT_EQ(opened.get().text, "null");
  EXPECT_EQ(launcher.addresses, std::vector<std::string>{"https://example.com/a"});
  for (const auto& check : checks) EXPECT_NE(check.wait_for(0s), std::future_status::ready);

  // Dropped connections end the checks; each call is answered once, with its error in the record.
  listener.close();
  for (const auto& check : checks) {
    ASSERT_EQ(check.wait_for(30s), std::future_status::ready);
    // A failed check still answers ok, with its error carried inside the record.
    EXPECT_TRUE(check.get().ok) << check.get().text;
    EXPECT_NE(check.get().text.find(R"("error":"Failed to fetch Gist)"), std::string::npos) << check.get().text;
  }
  // Four checks plus one open_url makes 5 answers; the pause afterwards shows no call was answered
  // twice.
  EXPECT_TRUE(eventually([&] { return calls.answers() == 5; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.answers(), 5);
}

TEST(AsyncCommands, UpdateChecksBeyondTheWorkerCountAllReachTheNetwork) {
  // Only workers is set, and all six checks still connect, so the checks are not held to the
  // single worker.
  ASSERT_TRUE(set_runtime_limits({.workers = 1})) << "run each test in its own process";
  SilentListener listener;
  Calls calls(update_page_on(listener), platform::system_platform());
  support::ScopedEnv no_proxy("no_proxy", "*");
  std::vector<std::shared_future<Answer>> checks;
  for (int i = 0; i < 6; ++i) checks.push_back(calls.send("check_for_updates", nlohmann::json::object()));
  EXPECT_TRUE(eventually([&] { return listener.accepted() == 6; })) << listener.accepted();
  listener.close();
  for (const auto& check : checks) ASSERT_EQ(check.wait_for(30s), std::future_status::ready);
}

TEST(AsyncCommands, EachCallIsAnsweredOnceWhenNoThreadCanStart) {
  g_starts_left = 0;
  // No pool can start any thread at all.
  ASSERT_TRUE(set_runtime_limits({.thread_start = limited_start})) << "run each test in its own process";
  support::RecordingLauncher launcher;
  Calls calls(std::make_shared<const Settings>(compiled_settings()), {&platform::system_steam_folders(), &launcher});
  const nlohmann::json open = {{"url", "https://example.com/a"}};
  // `install_collection` passes through both pools; its missing argument makes it answer at once.
  const nlohmann::json no_args = nlohmann::json::object();

  // Elsewhere the calls run in place and are answered before they return.
  auto opened = calls.send("open_url", open);
  auto installed = calls.send("install_collection", no_args);
  // Both calls were answered in place, before send returned.
  ASSERT_EQ(opened.wait_for(0s), std::future_status::ready);
  ASSERT_EQ(installed.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(opened.get().text, "null");
  EXPECT_NE(installed.get().text.find("missing required key collectionName"), std::string::npos)
      << installed.get().text;
  EXPECT_EQ(launcher.addresses, std::vector<std::string>{"https://example.com/a"});

  // The event loop must not stall: its calls are refused, and nothing is started.
  on_event_loop([&] {
    opened = calls.send("open_url", open);
    installed = calls.send("install_collection", no_args);
  });
  // On the event loop both calls are refused with k_no_thread; the launcher still holds only the
  // first address, and the total is 4 answers, one per call.
  for (const auto& refused : {opened, installed}) {
    ASSERT_EQ(refused.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(refused.get().ok);
    EXPECT_EQ(refused.get().text, k_no_thread);
  }
  EXPECT_EQ(launcher.addresses.size(), 1u);
  EXPECT_EQ(calls.answers(), 4);
}

}  // namespace
}  // namespace studvane
