// The page scheme (embedded page files) and the asset scheme (local files within the scope).

#include <libsoup/soup.h>

#include "framework/window_state.hpp"

namespace studvane::framework {
namespace {

// Sets the status and type on the response and also as HTTP headers. Content-Length is added only
// for a known length (length >= 0). The any-origin header is added only when cross_origin is set,
// which only asset responses ask for. The callers still release their own references to the body
// afterwards.
void finish(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, int status,
            const char* reason, const std::string& content_type, bool cross_origin) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (length >= 0) soup_message_headers_set_content_length(headers, length);
  if (cross_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// g_bytes_new copies the bytes, so the view may end once this returns, as serve_page's vector
// does.
void finish_bytes(WebKitURISchemeRequest* request, std::string_view bytes, int status, const char* reason,
                  const std::string& content_type, bool cross_origin) {
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* body = g_memory_input_stream_new_from_bytes(data);
  finish(request, body, static_cast<gint64>(bytes.size()), status, reason, content_type, cross_origin);
  g_object_unref(body);
  g_bytes_unref(data);
}

// A refused or missing file is an ordinary response: a failed request gives the page only
// "Load failed".
void finish_status(WebKitURISchemeRequest* request, int status, bool cross_origin) {
  // The reason doubles as the body text; any status other than 403 or 404 is labelled Internal
  // Server Error.
  const char* reason = status == 403 ? "Forbidden" : status == 404 ? "Not Found" : "Internal Server Error";
  finish_bytes(request, reason, status, reason, "text/plain", cross_origin);
}

// The full URI is tested so that only the page origin is served; any other host gets 404.
// page_key_for always yields a key, so a 404 after it means the key is absent from the table (even
// "/index.html") or its bytes did not decode. No cross-origin header is sent here.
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

// The leading "/" is dropped before decoding, so an encoded request path "/%2Fhome%2Fu%2Fa.png"
// becomes "/home/u/a.png". The scope test runs on the decoded text before anything is opened.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<const WindowState*>(data);
  std::string_view encoded = webkit_uri_scheme_request_get_path(request) != nullptr
                                 ? webkit_uri_scheme_request_get_path(request)
                                 : "";
  if (encoded.starts_with('/')) encoded.remove_prefix(1);
  const std::string path = percent_decode(encoded);
  if (!path_in_scope(state->context.config.security.asset_scope, path)) {
    finish_status(request, 403, true);
    return;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (stream == nullptr) {
    // A permission error gives 403; every other open failure gives 404.
    const int status = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED) ? 403 : 404;
    g_error_free(error);
    finish_status(request, status, true);
    return;
  }
  // The size stays -1 when it cannot be queried, and finish then sends no Content-Length. The file
  // is streamed as the body, not read into memory here.
  gint64 length = -1;
  if (GFileInfo* info = g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)) {
    length = g_file_info_get_size(info);
    g_object_unref(info);
  }
  finish(request, G_INPUT_STREAM(stream), length, 200, "OK", mime_type_for(path), true);
  g_object_unref(stream);
}

}  // namespace

// Both handlers get the same WindowState pointer and no destroy callback, so the state must
// outlive the context's use of them. Both schemes are marked secure, but only the asset scheme is
// CORS-enabled, which matches the fact that only asset responses carry the any-origin header.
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
