/*
 * Checks for a newer release by fetching the update page and pulling the update info out of its
 * HTML. It then compares that info with the running version. Failures while creating the client or
 * reading the page body come back as an error string. Other failures come back as a result with
 * the current version and an error message set. Every step is logged for diagnosis.
 */
#include "core/update_check.hpp"

#include <fmt/format.h>

#include <chrono>

#include "core/diagnostics.hpp"
#include "core/http.hpp"
#include "core/update_page.hpp"
#include "core/version.hpp"

namespace studvane {

std::expected<UpdateCheckResult, std::string> check_for_updates(const Settings& settings) {
  const std::string current(get_current_version());
  print_linef("[Update] Checking for updates. Current version: {}", current);

  auto client =
      http::Client::create(http::ClientOptions{std::string("Studvane-Updater/1.0"), std::chrono::seconds(10), 10});
  if (!client) return std::unexpected(fmt::format("Failed to create HTTP client: {}", client.error()));

  UpdateCheckResult result;
  result.current_version = current;
  // The returned result keeps the current version, and has_update stays false, so callers can
  // still show the running version.
  const auto failed = [&](std::string error) {
    result.error = std::move(error);
    return result;
  };

  auto response = client->get(settings.update_page_url);
  if (!response) return failed(fmt::format("Failed to fetch Gist page: {}", response.error()));
  // Only 2xx statuses are accepted; 304 or 404, for example, become a failed result carrying the
  // status line.
  if (response->status() < 200 || response->status() > 299) {
    return failed(fmt::format("HTTP error: {}", http::status_line(response->status())));
  }
  const auto html = response->text();
  if (!html) return std::unexpected(fmt::format("Failed to read HTML: {}", html.error()));

  const auto info = extract_update_info(*html, settings);
  if (!info) {
    print_linef("[Update] Failed to extract JSON from HTML: {}", info.error());
    return failed(fmt::format("Failed to parse update info: {}", info.error()));
  }
  print_linef("[Update] Successfully parsed update info: version={}, download_url={}", info->latest_version,
              info->download_url);

  // An update is reported only when compare_versions returns a positive number. Otherwise only the
  // current version is filled in, and the latest version, link and notes stay empty.
  const int comparison = compare_versions(current, info->latest_version);
  const bool has_update = comparison > 0;
  print_linef("[Update] Version comparison: current={}, latest={}, comparison={}, has_update={}", current,
              info->latest_version, comparison, has_update);
  if (has_update) {
    result.has_update = true;
    result.latest_version = info->latest_version;
    result.download_url = info->download_url;
    result.release_notes = info->release_notes;
  }
  return result;
}

}  // namespace studvane
