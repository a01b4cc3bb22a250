#pragma once

// A cpp-httplib server on 127.0.0.1 with an ephemeral port, serving from its own thread for the
// scope of a test.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace studvane::support {

class LoopbackServer {
 public:
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                          std::string scheme = "http")
      : m_server(std::move(server)), m_scheme(std::move(scheme)) {}
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Register handlers here before start().
  httplib::Server& server() { return *m_server; }

  void start() {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("cannot bind a loopback port");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a server whose accept loop is running.
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    if (!m_thread.joinable()) return;
    m_server->stop();
    m_thread.join();
  }

  int port() const { return m_port; }
  // "127.0.0.1:PORT"
  std::string authority() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::string url(std::string_view path) const { return m_scheme + "://" + authority() + std::string(path); }

 private:
  std::unique_ptr<httplib::Server> m_server;
  std::string m_scheme;
  std::thread m_thread;
  int m_port = 0;
};

// A body that never ends, sent without a declared length, as a server that never stops sending.
inline void send_endless_body(httplib::Response& res, const std::string& content_type) {
  res.set_chunked_content_provider(content_type, [](std::size_t, httplib::DataSink& sink) {
    static const std::string block(1 << 16, 'x');
    return sink.write(block.data(), block.size());
  });
}

// A gate a handler waits on, so that a test can hold a response in the middle.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

}  // namespace studvane::support
