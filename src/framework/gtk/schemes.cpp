// The page scheme (embedded page files) and the asset scheme (local files within the scope).

#include <libsoup/soup.h>

#include <algorithm>
#include <utility>

#include "base/files.hpp"
#include "bounded_stream.hpp"
#include "owned.hpp"
#include "window_state.hpp"

namespace studvane::framework {
namespace {

void finish(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, int status, const char* reason,
            const std::string& content_type, bool cross_origin) {
  const gtk::Object<WebKitURISchemeResponse> owned(webkit_uri_scheme_response_new(body, length));
  WebKitURISchemeResponse* response = owned.get();
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (length >= 0) soup_message_headers_set_content_length(headers, length);
  if (cross_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void finish_bytes(WebKitURISchemeRequest* request, std::string_view bytes, int status, const char* reason,
                  const std::string& content_type, bool cross_origin) {
  const gtk::Owned<GBytes, g_bytes_unref> data(g_bytes_new(bytes.data(), bytes.size()));
  const gtk::Object<GInputStream> body(g_memory_input_stream_new_from_bytes(data.get()));
  finish(request, body.get(), static_cast<gint64>(bytes.size()), status, reason, content_type, cross_origin);
}

// A refused or missing file is an ordinary response: a failed request gives the page only
// "Load failed".
void finish_status(WebKitURISchemeRequest* request, int status, bool cross_origin) {
  const char* reason = status == 403 ? "Forbidden" : status == 404 ? "Not Found" : "Internal Server Error";
  finish_bytes(request, reason, status, reason, "text/plain", cross_origin);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<const WindowState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_page_address(uri != nullptr ? uri : "")) {
    finish_status(request, 404, false);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string key = page_key_for(state->context.page_files, path != nullptr ? path : "");
  const auto bytes = state->context.page_files.get(key);
  if (!bytes) {
    finish_status(request, 404, false);
    return;
  }
  finish_bytes(request, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), 200, "OK",
               mime_type_for(key), false);
}

// Far above any real preview; a larger file is answered as a missing one.
constexpr std::uint64_t k_max_asset_size = 32 * 1024 * 1024;

struct AssetRead {
  explicit AssetRead(std::string asked) : path(std::move(asked)) {}
  std::string path;
  int status = 404;
  files::File file;
  goffset size = 0;
};

// Only a regular file is served: a FIFO would block the open and a device would never end. The
// open does not wait, and the check is made on what was opened; the body is then streamed from
// that descriptor, a few blocks at a time.
void open_asset(AssetRead& read) {
  auto opened = files::open_regular_file(read.path);
  if (!opened) {
    const auto error = opened.error();
    read.status = error == std::errc::permission_denied || error == std::errc::operation_not_permitted ? 403 : 404;
    return;
  }
  if (opened->info.size > k_max_asset_size) return;
  read.file = std::move(opened->file);
  read.size = static_cast<goffset>(opened->info.size);
  read.status = 200;
}

void answer_asset(GObject*, GAsyncResult* result, gpointer data) {
  // The task held the request for this moment.
  const gtk::Object<WebKitURISchemeRequest> request(static_cast<WebKitURISchemeRequest*>(data));
  auto* read = static_cast<AssetRead*>(g_task_get_task_data(G_TASK(result)));
  if (read->status != 200) {
    finish_status(request.get(), read->status, true);
  } else {
    const auto body = bounded_file_stream(static_cast<int>(read->file.release()), read->size);
    finish(request.get(), body.get(), read->size, 200, "OK", mime_type_for(read->path), true);
  }
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<const WindowState*>(data);
  std::string_view encoded =
      webkit_uri_scheme_request_get_path(request) != nullptr ? webkit_uri_scheme_request_get_path(request) : "";
  if (encoded.starts_with('/')) encoded.remove_prefix(1);
  std::string path = percent_decode(encoded);
  // The system would open a NUL-cut or relative path as another file than the one checked.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    finish_status(request, 404, true);
    return;
  }
  if (!path_in_scope(state->context.config.security.asset_scope, path)) {
    finish_status(request, 403, true);
    return;
  }
  // The file is opened and checked on a worker thread; the answer comes back on the main thread.
  auto* read = new AssetRead(std::move(path));
  const gtk::Object<GTask> task(g_task_new(nullptr, nullptr, answer_asset, g_object_ref(request)));
  g_task_set_task_data(task.get(), read, [](gpointer p) { delete static_cast<AssetRead*>(p); });
  g_task_run_in_thread(task.get(), [](GTask* running, gpointer, gpointer task_data, GCancellable*) {
    open_asset(*static_cast<AssetRead*>(task_data));
    g_task_return_boolean(running, TRUE);
  });
}

}  // namespace

void register_schemes(WebKitWebContext* context, WindowState* state) {
  const std::string page_scheme(k_page_scheme);
  const std::string asset_scheme(k_asset_scheme);
  webkit_web_context_register_uri_scheme(context, page_scheme.c_str(), serve_page, state, nullptr);
  webkit_web_context_register_uri_scheme(context, asset_scheme.c_str(), serve_asset, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme.c_str());
}

}  // namespace studvane::framework
