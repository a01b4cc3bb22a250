// The page's calls arrive as script messages with a reply; each reply is answered once, on the
// main thread, whichever thread the command finished on.

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "owned.hpp"
#include "window_state.hpp"

namespace studvane::framework {
namespace {

constexpr const char* k_handler_name = "studvane";

// WebKit hands a typed array to the handler as an object of numbered members, and an ArrayBuffer
// or a DataView as {}: a call whose arguments are raw bytes is recognised in the page, before it is
// posted, and posted as {cmd, __studvane_bytes: true}. The handler's postMessage is replaced on its
// prototype, for good and before any page script runs, so every script's call goes through it.
constexpr const char* k_bytes_member = "__studvane_bytes";
constexpr std::string_view k_bytes_script = R"js((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.studvane;
  if (!handler) return;
  var prototype = Object.getPrototypeOf(handler);
  var post = prototype.postMessage;
  var apply = Reflect.apply;
  var isView = ArrayBuffer.isView;
  // Reading byteLength through a buffer kind's own getter succeeds only for a buffer of that kind.
  var bufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
  var sharedLength = typeof SharedArrayBuffer === "function" ?
      Object.getOwnPropertyDescriptor(SharedArrayBuffer.prototype, "byteLength").get : null;
  function hasLength(getter, value) {
    try { apply(getter, value, []); return true; } catch (e) { return false; }
  }
  function isBytes(value) {
    if (value === null || typeof value !== "object") return false;
    return apply(isView, ArrayBuffer, [value]) || hasLength(bufferLength, value) ||
        (sharedLength !== null && hasLength(sharedLength, value));
  }
  Object.defineProperty(prototype, "postMessage", {
    value: function postMessage(message) {
      if (message !== null && typeof message === "object" && isBytes(message.args)) {
        message = { cmd: message.cmd, BYTES_MEMBER: true };
      }
      return apply(post, this, [message]);
    },
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();)js";

std::thread::id g_main_thread;

using Reply = gtk::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

void answer_reply(WebKitScriptMessageReply* reply, JSCContext* context, const Answer& answer) {
  if (answer.ok) {
    const gtk::Object<JSCValue> value(jsc_value_new_string(context, answer.text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
  }
}

// Holds the reply until its one answer; a call dropped unanswered is answered with an error.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)), m_context(gtk::add_reference(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { answer(Answer{false, "The command ended without an answer"}); }

  void answer(Answer answer) {
    if (m_answered.exchange(true)) return;
    // Both references go with the answer, and are let go on the main thread once it is given.
    run_on_main([reply = std::make_shared<Reply>(std::move(m_reply)),
                 context = std::make_shared<gtk::Object<JSCContext>>(std::move(m_context)),
                 answer = std::move(answer)] { answer_reply(reply->get(), context->get(), answer); });
  }

 private:
  Reply m_reply;
  gtk::Object<JSCContext> m_context;
  std::atomic<bool> m_answered{false};
};

// Reads {cmd, args}; raw bytes as arguments, marked by the page script or seen here, make a
// bytes-payload call.
bool read_message(JSCValue* message, IncomingCall& call) {
  if (!jsc_value_is_object(message)) return false;
  const gtk::Object<JSCValue> cmd(jsc_value_object_get_property(message, "cmd"));
  if (!jsc_value_is_string(cmd.get())) return false;
  call.name = gtk::Text(jsc_value_to_string(cmd.get())).get();
  const gtk::Object<JSCValue> bytes(jsc_value_object_get_property(message, k_bytes_member));
  const gtk::Object<JSCValue> owned_args(jsc_value_object_get_property(message, "args"));
  JSCValue* args = owned_args.get();
  if ((jsc_value_is_boolean(bytes.get()) && jsc_value_to_boolean(bytes.get())) || jsc_value_is_array_buffer(args) ||
      jsc_value_is_typed_array(args)) {
    call.bytes_payload = true;
  } else if (jsc_value_is_undefined(args) || jsc_value_is_null(args)) {
    call.args = nlohmann::json::object();
  } else {
    const gtk::Text text(jsc_value_to_json(args, 0));
    call.args = text ? nlohmann::json::parse(text.get(), nullptr, false) : nlohmann::json::object();
  }
  return !call.args.is_discarded();
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  IncomingCall call;
  call.respond = [pending](Answer answer) { pending->answer(std::move(answer)); };
  if (!read_message(message, call)) {
    call.respond(Answer{false, "A call must be an object with a text `cmd` and JSON `args`"});
    return TRUE;
  }
  const char* uri = state->view != nullptr ? webkit_web_view_get_uri(state->view) : nullptr;
  call.from_own_page = is_own_page_address(uri != nullptr ? uri : "");
  call.window_label = state->window_label;
  call.webview_label = state->webview_label;
  state->bridge->invoke(std::move(call));
  return TRUE;
}

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

void run_on_main(std::function<void()> function) {
  if (std::this_thread::get_id() == g_main_thread) {
    function();
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(function)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void connect_script_bridge(WebKitUserContentManager* manager, WindowState* state) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, k_handler_name, nullptr);
  std::string source(k_bytes_script);
  constexpr std::string_view marker = "BYTES_MEMBER";
  source.replace(source.find(marker), marker.size(), k_bytes_member);
  const gtk::Owned<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
  const std::string signal = std::string("script-message-with-reply-received::") + k_handler_name;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), state);
}

void deliver_event(WindowState* state, const std::string& event, const std::string& payload_json) {
  if (state->view == nullptr || !state->bridge->listeners().listened(event)) return;
  const std::string script = event_dispatch_script(event, payload_json);
  webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace studvane::framework
