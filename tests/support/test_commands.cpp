// Calls through the dispatcher, which take the whole core with them: an object of its own, linked
// only into the tests that make them.

#include <future>
#include <mutex>

#include "support/test_support.hpp"

namespace studvane::support {
namespace {

// Keeps every event a handler emits, in the order emit is called, so that a test can compare them
// after the call.
class CollectingEvents final : public EventSink {
 public:
  void emit(std::string_view name, std::string_view payload) override {
    // Locked because a handler may emit from another thread while call_command reads the list with
    // take.
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(std::string(name), std::string(payload));
  }
  // Answers a copy and keeps the list, so calling it twice gives the same events.
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
};

}  // namespace

CallResult call_command(const std::string& name, const nlohmann::json& args, std::shared_ptr<const Settings> settings,
                        platform::Platform platform) {
  // The promise lives in a shared_ptr so that respond, which is copied into the call, reaches it
  // from whichever thread answers; a second respond would make set_value throw std::future_error.
  auto events = std::make_shared<CollectingEvents>();
  auto answered = std::make_shared<std::promise<Answer>>();
  auto future = answered->get_future();
  CommandCall call;
  call.name = name;
  call.args = args;
  call.app.events = events;
  // Without settings of its own, the call gets a fresh copy of compiled_settings().
  call.app.settings = settings ? std::move(settings) : std::make_shared<const Settings>(compiled_settings());
  call.app.platform = platform;
  call.respond = [answered](Answer a) { answered->set_value(std::move(a)); };
  CallResult result;
  result.handled = invoke_handler(call);
  // The answer is waited for only when a handler took the call, since otherwise respond is never
  // called and get would block for good.
  if (result.handled) result.answer = future.get();
  result.events = events->take();
  return result;
}

PrintedCall call_command_printed(const std::string& name, const nlohmann::json& args,
                                 std::shared_ptr<const Settings> settings, platform::Platform platform) {
  ::testing::internal::CaptureStdout();
  PrintedCall printed{call_command(name, args, std::move(settings), platform), ""};
  printed.out = ::testing::internal::GetCapturedStdout();
  return printed;
}

}  // namespace studvane::support
