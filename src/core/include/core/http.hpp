#pragma once

// The one HTTP client of the program: a small RAII wrapper over libcurl's easy interface.
// http and https only, certificate checks on, proxy variables honoured as curl does.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace studvane::http {

// The most a body read whole may hold: far above any page the program reads, and low enough that
// a server that never stops sending cannot fill the memory.
inline constexpr std::size_t k_max_whole_body = 32 * 1024 * 1024;

struct ClientOptions {
  // nullopt sends no User-Agent header at all.
  std::optional<std::string> user_agent;
  // Total time of one request, from connecting until its body has been read.
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
  // Redirects the client follows by itself; one more ends the request with an error.
  long max_redirects = 10;
};

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_line(int code);

// A header value as text when every byte is visible ASCII, a space or a tab; otherwise empty.
std::string header_text(std::string_view value);

class Response {
 public:
  struct Impl;
  explicit Response(std::unique_ptr<Impl> impl);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  // The first value of a header, by case-insensitive name, as the raw bytes sent.
  std::optional<std::string> header(std::string_view name) const;
  // The declared Content-Length, when there is one (a number), whatever framing the body has.
  std::optional<std::uint64_t> content_length() const;

  // The whole body as text, decoded by the Content-Type charset (UTF-8 by default), undecodable
  // bytes replaced. Fails like bytes() past k_max_whole_body.
  std::expected<std::string, std::string> text();
  // The whole body as raw bytes. A body past k_max_whole_body fails, without being read further.
  std::expected<std::string, std::string> bytes();
  // The next piece of the body as it arrives; nullopt at its end. The body is never held whole.
  std::expected<std::optional<std::string>, std::string> next_chunk();

 private:
  std::unique_ptr<Impl> m_impl;
};

class Client {
 public:
  struct Impl;
  static std::expected<Client, std::string> create(ClientOptions options);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends a GET and returns once the response head has arrived. An address that is not absolute
  // (or not http/https) fails. 301, 302, 303, 307 and 308 with a location of visible text are
  // followed here; any other 3xx is returned as it is.
  std::expected<Response, std::string> get(const std::string& url);

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace studvane::http
