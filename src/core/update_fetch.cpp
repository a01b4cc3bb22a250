/*
 * Downloads update info as JSON straight from a URL, with no user agent set, and parses it with
 * the strict update-info reader. Each failure comes back as an error string with a prefix naming
 * the step that failed.
 */
#include "core/update_fetch.hpp"

#include <fmt/format.h>

#include <chrono>

#include "core/http.hpp"

namespace studvane {

std::expected<UpdateInfo, std::string> fetch_raw_update_info(const std::string& url) {
  auto client = http::Client::create(http::ClientOptions{std::nullopt, std::chrono::seconds(10), 10});
  if (!client) return std::unexpected(fmt::format("Failed to create HTTP client: {}", client.error()));
  auto response = client->get(url);
  if (!response) return std::unexpected(fmt::format("Failed to fetch raw JSON: {}", response.error()));
  // Only 2xx statuses count as success.
  if (response->status() < 200 || response->status() > 299) {
    return std::unexpected(fmt::format("HTTP error: {}", http::status_line(response->status())));
  }
  const auto body = response->bytes();
  if (!body) return std::unexpected(fmt::format("Failed to parse JSON: {}", body.error()));
  // Needs an object holding all four text fields, or an array of those four texts in field order.
  // The reader's errors give a line and column.
  auto info = read_update_info(*body);
  if (!info) return std::unexpected(fmt::format("Failed to parse JSON: {}", info.error()));
  return info;
}

}  // namespace studvane
