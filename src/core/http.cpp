/*
 * Implements a blocking HTTP GET client over libcurl that hands the body over in chunks.
 * Client::get prepares the address, and Client::Impl::start builds one easy handle per hop,
 * driving it through its own multi handle until the final head has arrived. get itself follows
 * 301, 302, 303, 307 and 308 within one overall deadline and a redirect limit. Response wraps the
 * running transfer: on_header collects the status and headers, on_body takes one chunk at a time
 * and pauses the transfer while that chunk is unread, and next_chunk, bytes and text pull the
 * rest. The transfer only advances while a Response method is driving it.
 */
#include "core/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace studvane::http {
namespace {

struct ReasonPhrase {
  int code;
  std::string_view phrase;
};

// Searched linearly by status_line; a code missing here gets a placeholder phrase instead of a
// name.
constexpr ReasonPhrase k_reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The statuses the client follows by itself; any other 3xx is handed to the caller.
bool is_followed_status(int status) {
  // 300, 304 and 305 are returned to the caller, as are the 3xx codes that are not listed.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Large reads keep the per-chunk overhead low; one chunk is the most the client holds.
constexpr long k_receive_buffer = 64 * 1024;

// Runs curl_global_init once per process and caches its result, so a failed first init makes every
// later call fail with the same text.
std::expected<void, std::string> global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(result)));
  return {};
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Only A to Z are folded; bytes outside ASCII must match exactly.
           const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Leading space and tab are stripped; trailing CR and LF are stripped as well, so that raw header
// lines lose their line ending.
std::string_view trim_header_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The charset parameter of a Content-Type value; empty when there is none.
std::string charset_of(std::string_view content_type) {
  // Each parameter runs from one ';' to the next. For example, `text/html; charset="UTF-8"` yields
  // the parameter `charset="UTF-8"`, its name matches without regard to case, and the quotes are
  // removed, giving UTF-8.
  std::size_t start = content_type.find(';');
  while (start != std::string_view::npos) {
    const std::size_t end = content_type.find(';', start + 1);
    std::string_view param = content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    param = trim_header_blanks(param);
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos &&
        equals_ignoring_ascii_case(trim_header_blanks(param.substr(0, eq)), "charset")) {
      std::string_view value = trim_header_blanks(param.substr(eq + 1));
      // A lone quote character is kept, because stripping needs at least two characters.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    start = end;
  }
  return {};
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The text is allocated by curl and must be released with curl_free, so it is copied into a
// std::string first.
std::expected<std::string, std::string> url_text(const UrlHandle& handle) {
  char* text = nullptr;
  const CURLUcode get = curl_url_get(handle.get(), CURLUPART_URL, &text, 0);
  if (get != CURLUE_OK) return std::unexpected(fmt::format("invalid URL: {}", curl_url_strerror(get)));
  std::string out(text);
  curl_free(text);
  return out;
}

// The absolute http(s) address as curl will send it, or why it is not one.
std::expected<std::string, std::string> normalized_url(const std::string& url) {
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::unexpected(std::string("out of memory"));
  // Without a scheme there is no base to resolve against, so such input fails with this fixed
  // message before curl parses it.
  if (url.find("://") == std::string::npos)
    return std::unexpected(std::string("invalid URL: relative URL without a base"));
  // CURLU_URLENCODE makes curl percent-encode characters such as spaces, so the returned text can
  // differ from the input.
  const CURLUcode set = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_URLENCODE);
  if (set != CURLUE_OK) return std::unexpected(fmt::format("invalid URL: {}", curl_url_strerror(set)));
  return url_text(handle);
}

// A redirect's location resolved against the address that answered it.
std::expected<std::string, std::string> resolved_location(const std::string& base, const std::string& location) {
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::unexpected(std::string("out of memory"));
  if (curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), CURLU_URLENCODE) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
    return std::unexpected(std::string("invalid location"));
  }
  return url_text(handle);
}

}  // namespace

std::string status_line(int code) {
  const auto* entry = std::find_if(std::begin(k_reason_phrases), std::end(k_reason_phrases),
                                   [code](const ReasonPhrase& r) { return r.code == code; });
  const std::string_view phrase = entry != std::end(k_reason_phrases) ? entry->phrase : "<unknown status code>";
  return fmt::format("{} {}", code, phrase);
}

// Returns the value only when every byte is a tab or printable ASCII, and an empty string
// otherwise. get treats that empty result like a missing Location.
std::string header_text(std::string_view value) {
  const bool visible = std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
  return visible ? std::string(value) : std::string();
}

// One transfer: an easy handle driven by its own multi handle on the caller's thread. The body
// callback takes one chunk and pauses the transfer until the reader has taken it.
struct Response::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // curl writes its detailed message here; error_text prefers it to the generic text for the
  // result code.
  char error_buffer[CURL_ERROR_SIZE] = {};

  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // True once the final head has ended. A 1xx head resets the headers but leaves this false, so
  // start keeps driving.
  bool head_done = false;

  // At most one unread chunk at a time; has_pending distinguishes an empty chunk from none.
  std::string pending;
  bool has_pending = false;
  // Set when on_body refused data, so take_pending knows it must resume the transfer.
  bool paused = false;

  bool finished = false;
  CURLcode result = CURLE_OK;
  // Multi-level failures are stored here, taking precedence in error_text over curl's per-transfer
  // messages.
  std::string failure;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    // The easy handle is detached from the multi handle before either is freed.
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      // A new head: an interim 1xx one or the final one.
      self->headers.clear();
      self->head_done = false;
      const std::size_t space = line.find(' ');
      self->status = 0;
      // For "HTTP/1.1 200 OK" the digits after the first space give 200; without a space the loop
      // does not run and the status stays 0.
      for (std::size_t i = space == std::string_view::npos ? line.size() : space + 1;
           i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        self->status = self->status * 10 + (line[i] - '0');
      }
      return length;
    }
    if (self->head_done) return length;  // trailers
    if (line == "\r\n" || line == "\n") {
      // A blank line ends the head unless the status is 1xx. A status of 0 also ends it.
      if (self->status < 100 || self->status >= 200) self->head_done = true;
      return length;
    }
    // A line starting with a space or tab continues the previous header and is joined to it with
    // one space; before any header it is treated like a normal line.
    if ((line.front() == ' ' || line.front() == '\t') && !self->headers.empty()) {
      self->headers.back().second += ' ';
      self->headers.back().second += trim_header_blanks(line);
      return length;
    }
    const std::size_t colon = line.find(':');
    // Lines without a colon are dropped.
    if (colon == std::string_view::npos) return length;
    self->headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(trim_header_blanks(line.substr(colon + 1))));
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    // Returning CURL_WRITEFUNC_PAUSE makes libcurl keep this data and deliver it again after the
    // transfer is resumed.
    if (self->has_pending) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending.assign(data, size * count);
    self->has_pending = true;
    return size * count;
  }

  // Order of preference: a stored multi failure, then a computed message for a cut-short body,
  // then curl's error buffer, then the generic text for the result code.
  std::string error_text() const {
    if (!failure.empty()) return failure;
    // libcurl's own words for a body cut short differ between its versions; this text is the same
    // with each.
    curl_off_t declared = -1;
    curl_off_t received = 0;
    // For example, with Content-Length 1000 and 600 bytes received, the message reports 400 bytes
    // remaining.
    if (result == CURLE_PARTIAL_FILE &&
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK && declared > received) {
      return fmt::format("transfer closed with {} bytes remaining to read", declared - received);
    }
    if (error_buffer[0] != '\0') return std::string(error_buffer);
    return std::string(curl_easy_strerror(result));
  }

  void collect_done() {
    int queued = 0;
    // Reads every queued message and marks the transfer finished only for this handle's
    // completion.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        finished = true;
        result = message->data.result;
      }
    }
  }

  template <typename Ready>
  void drive(Ready ready) {
    // Stops as soon as the transfer finishes or the caller's condition holds, checking again after
    // each perform so that it does not wait in poll needlessly.
    while (!finished && !ready()) {
      int running = 0;
      const CURLMcode performed = curl_multi_perform(multi, &running);
      if (performed != CURLM_OK) {
        // Any multi error ends the transfer with CURLE_RECV_ERROR, so next_chunk and start report
        // it as a failure.
        finished = true;
        result = CURLE_RECV_ERROR;
        failure = curl_multi_strerror(performed);
        return;
      }
      collect_done();
      if (finished || ready()) return;
      // Waits up to one second for socket activity. The overall limit comes from
      // CURLOPT_TIMEOUT_MS, which finishes the transfer with an error.
      const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      if (polled != CURLM_OK) {
        finished = true;
        result = CURLE_RECV_ERROR;
        failure = curl_multi_strerror(polled);
        return;
      }
    }
  }

  std::string take_pending() {
    std::string chunk = std::move(pending);
    // Clears the moved-from string explicitly, since its state after the move is not guaranteed.
    pending.clear();
    has_pending = false;
    if (paused) {
      // Cleared before resuming because resuming can call on_body at once, and that call may pause
      // again and set the flag anew.
      paused = false;
      // Hands the held data back to on_body, which may fill pending again at once.
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    return chunk;
  }
};

Response::Response(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

// 0 when the status line held no digits.
int Response::status() const { return m_impl->status; }

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : m_impl->headers) {
    // The first header of that name wins when it is repeated.
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
  // The header as declared, even where chunked framing decides the body's real end.
  const auto declared = header("content-length");
  // At most 19 digits, so the value stays below 10^19 and fits in 64 bits without overflow. An
  // empty or longer value gives nullopt.
  if (!declared || declared->empty() || declared->size() > 19) return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : *declared) {
    // Any non-digit, such as a sign, rejects the whole value.
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

std::expected<std::optional<std::string>, std::string> Response::next_chunk() {
  Impl& impl = *m_impl;
  // Drives only when nothing is waiting, so a chunk delivered before a failure is still returned
  // before that failure is reported.
  if (!impl.has_pending) impl.drive([&impl] { return impl.has_pending; });
  if (impl.has_pending) return std::optional<std::string>(impl.take_pending());
  if (impl.result != CURLE_OK) return std::unexpected(impl.error_text());
  // An empty optional means the body ended cleanly.
  return std::optional<std::string>();
}

std::expected<std::string, std::string> Response::bytes() {
  std::string all;
  for (;;) {
    auto chunk = next_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return all;
    // Written as a subtraction so the check cannot overflow; all.size() never exceeds
    // k_max_whole_body, since each append is checked first.
    if ((*chunk)->size() > k_max_whole_body - all.size()) {
      return std::unexpected(fmt::format("response too large: more than {} bytes", k_max_whole_body));
    }
    all += **chunk;
  }
}

std::expected<std::string, std::string> Response::text() {
  auto all = bytes();
  if (!all) return all;
  std::string charset = charset_of(header("content-type").value_or(""));
  // Without a charset parameter the body is decoded as UTF-8; decode_charset_lossy does the
  // decoding.
  if (charset.empty()) charset = "utf-8";
  return decode_charset_lossy(*all, charset);
}

struct Client::Impl {
  ClientOptions options;

  // Starts one transfer and drives it until its final head has arrived (or it failed first).
  std::expected<std::unique_ptr<Response::Impl>, std::string> start(const std::string& url,
                                                                    std::chrono::milliseconds time_left) const {
    auto address = normalized_url(url);
    if (!address) return std::unexpected(address.error());
    auto impl = std::make_unique<Response::Impl>();
    impl->multi = curl_multi_init();
    impl->easy = curl_easy_init();
    if (impl->multi == nullptr || impl->easy == nullptr) return std::unexpected(std::string("out of memory"));
    CURL* easy = impl->easy;
    curl_easy_setopt(easy, CURLOPT_URL, address->c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, by status, so that the others reach the caller.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Clamped to at least 1 ms, because 0 would mean no timeout to curl. An already passed
    // deadline therefore fails almost at once.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, time_left.count())));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Pinned to HTTP/1.1, which on_header's parsing of "HTTP/" status lines relies on.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A proxy tunnel's own answer must not be taken for the server's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, k_receive_buffer);
    if (options.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent->c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, impl->error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Response::Impl::on_header);
    // Both callbacks get the Response::Impl, which the unique_ptr keeps at one address after it is
    // moved into a Response.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, impl.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Response::Impl::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, impl.get());
    if (curl_multi_add_handle(impl->multi, easy) != CURLM_OK) return std::unexpected(std::string("out of memory"));
    Response::Impl& running = *impl;
    // Returns with the body possibly not yet started; the rest of the transfer is driven later
    // through next_chunk.
    running.drive([&running] { return running.head_done; });
    if (!running.head_done) {
      if (running.result != CURLE_OK) return std::unexpected(running.error_text());
      return std::unexpected(std::string("the response ended before its head"));
    }
    return impl;
  }
};

std::expected<Client, std::string> Client::create(ClientOptions options) {
  // Initialization happens here, before any transfer, and its failure makes create fail.
  if (auto ready = global_init(); !ready) return std::unexpected(ready.error());
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  return Client(std::move(impl));
}

Client::Client(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Response, std::string> Client::get(const std::string& url) {
  // One deadline covers every hop, so redirects share the single timeout rather than each getting
  // a new one.
  const auto deadline = std::chrono::steady_clock::now() + m_impl->options.timeout;
  std::string address = url;
  long followed = 0;
  for (;;) {
    const auto time_left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto impl = m_impl->start(address, time_left);
    if (!impl) return std::unexpected(impl.error());
    // Moving the transfer into a Response means the previous hop's transfer is cleaned up when the
    // loop starts the next one.
    Response response(std::move(*impl));
    const auto location = response.header("location");
    // A followed status without a usable Location is returned as an ordinary response.
    if (!is_followed_status(response.status()) || !location || location->empty() || header_text(*location).empty()) {
      return response;
    }
    auto target = resolved_location(address, *location);
    // A location that cannot be resolved is also returned to the caller rather than treated as an
    // error.
    if (!target) return response;
    const long limit = m_impl->options.max_redirects;
    // A negative limit means no limit. With a limit of 2, the third followable redirect fails with
    // this message.
    if (limit >= 0 && followed >= limit) return std::unexpected(fmt::format("Maximum ({}) redirects followed", limit));
    ++followed;
    address = std::move(*target);
  }
}

}  // namespace studvane::http
