/*
 * Downloads a bundle over HTTP and installs it as the game's bundle file. download_bundle follows
 * redirects itself. When the answer is an HTML page and the link is on the configured file-host
 * domain, it extracts a direct link and fetches again. The body is streamed through a buffered
 * writer into a newly created temporary file, while ProgressCounter turns byte counts into JSON
 * payloads for "download-progress" events. A finished file under 1,000,000 bytes is rejected.
 * Otherwise the file is moved onto the game bundle, copied when move_over reports no move, and the
 * temporary path is then removed.
 */
#include "core/download.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "core/diagnostics.hpp"
#include "core/file_host_extraction.hpp"
#include "core/file_replace.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "platform/platform.hpp"

namespace studvane {
namespace {

constexpr std::string_view k_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";
// This limit is handed to the client, while k_download_redirects bounds the loop in
// fetch_with_redirects.
constexpr long k_client_redirects = 10;
constexpr int k_download_redirects = 10;
constexpr std::uint64_t k_smallest_file = 1'000'000;
// A difference from Content-Length of up to 1,024 bytes is not reported.
constexpr std::uint64_t k_size_tolerance = 1'024;
constexpr std::uint64_t k_event_step = 100'000;
constexpr std::size_t k_write_buffer = 8'192;
constexpr int k_name_attempts = 10'000;
// 8 << 20 is 8,388,608 bytes downloaded between calls to start_writing_out.
constexpr std::uint64_t k_write_out_step = 8u << 20;

using files::error_text;

// The header is searched for a substring, so "text/html; charset=utf-8" matches. A missing header
// means the response is not HTML.
bool is_html_page(const http::Response& response) {
  const auto type = response.header("content-type");
  return type && http::header_text(*type).find("text/html") != std::string::npos;
}

// GET with the redirects the client left to us, at most ten hops; any status outside 2xx fails.
std::expected<http::Response, std::string> fetch_with_redirects(http::Client& client, const std::string& address,
                                                                std::string_view request_failure,
                                                                std::string_view status_failure) {
  auto response = client.get(address);
  if (!response) return std::unexpected(std::string(request_failure) + response.error());
  // Only a 3xx answer carrying a Location header is followed. A 3xx without one, or one still left
  // after ten hops, falls through to the 2xx check and fails there.
  for (int hops = 0; hops < k_download_redirects && response->status() >= 300 && response->status() <= 399; ++hops) {
    const auto location = response->header("location");
    if (!location) break;
    const std::string target = http::header_text(*location);
    print_linef("Following redirect to: {}", target);
    auto next = client.get(target);
    if (!next) return std::unexpected("Error following redirect: " + next.error());
    response = std::move(next);
  }
  if (response->status() < 200 || response->status() > 299) {
    return std::unexpected(std::string(status_failure) + http::status_line(response->status()));
  }
  return response;
}

// "fm26_bundle_<seconds>.bundle" when that name is free, else with "_1", "_2", ... before ".bundle".
std::expected<files::NewFile, std::error_code> create_temporary_file(const std::filesystem::path& folder,
                                                                     std::int64_t seconds) {
  std::error_code error;
  // Only file_exists moves on to the next name, such as fm26_bundle_<seconds>_1.bundle; any other
  // error stops at once. After 10,000 taken names, the last file_exists error is returned.
  for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
    const std::string name = attempt == 0 ? fmt::format("fm26_bundle_{}.bundle", seconds)
                                          : fmt::format("fm26_bundle_{}_{}.bundle", seconds, attempt);
    auto created = files::create_new_file(folder / name);
    if (created) return std::move(*created);
    error = created.error();
    if (error != std::errc::file_exists) break;
  }
  return std::unexpected(error);
}

void emit_progress(EventSink* events, const std::string& payload) {
  if (events != nullptr) events->emit("download-progress", payload);
}

std::int64_t seconds_since_1970() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // The value is clamped to 0, so a clock set before 1970 never yields a negative number in the
  // file name.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

// The result is truncated and capped at 100, and a total of 0 gives 0. For example, 250,000 of
// 1,000,000 gives 25, 999,999 of 1,000,000 gives 99, and more bytes than announced still gives
// 100.
std::uint64_t progress_percent(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0;
  const double percent = std::min(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0, 100.0);
  return static_cast<std::uint64_t>(percent);
}

std::string ProgressCounter::starting_payload() const {
  // The starting payload reports progress 0 and the announced total, which is 0 when the length is
  // unknown.
  return nlohmann::json{{"progress", 0}, {"status", "starting"}, {"total", m_total}}.dump();
}

std::optional<std::string> ProgressCounter::add(std::uint64_t bytes) {
  m_downloaded += bytes;
  const std::uint64_t percent = progress_percent(m_downloaded, m_total);
  // A payload is made when the percent changes or the running total lands exactly on a multiple of
  // 100,000. With an unknown total the percent stays 0, so 50,000-byte chunks would give events
  // only at 100,000, 200,000, and so on.
  if (m_downloaded % k_event_step != 0 && percent == m_last_percent) return std::nullopt;
  m_last_percent = percent;
  return nlohmann::json{
      {"downloaded", m_downloaded}, {"progress", percent}, {"status", "downloading"}, {"total", m_total}}
      .dump();
}

std::string ProgressCounter::completed_payload() const {
  // Progress is always reported as 100 here, even when the total was unknown.
  return nlohmann::json{{"downloaded", m_downloaded}, {"progress", 100}, {"status", "completed"}, {"total", m_total}}
      .dump();
}

std::expected<void, std::string> download_bundle(const std::string& link, const std::filesystem::path& game_bundle,
                                                 EventSink* events, const Settings& settings,
                                                 const DownloadLimits& limits) {
  print_linef("Downloading bundle from: {}", link);
  auto client = http::Client::create(
      {.user_agent = std::string(k_user_agent), .timeout = limits.timeout, .max_redirects = k_client_redirects});
  if (!client) return std::unexpected("Failed to create HTTP client: " + client.error());

  auto response = fetch_with_redirects(*client, link, "Error downloading bundle: ", "Download failed with status: ");
  if (!response) return std::unexpected(response.error());

  if (is_html_page(*response)) {
    // The domain is matched as a substring of the original link. Any other HTML answer fails at
    // once.
    if (link.find(settings.file_host_domain) == std::string::npos) {
      return std::unexpected(
          std::string("Download URL returned HTML instead of file. Please check the URL is a direct download link."));
    }
    print_line("MediaFire HTML page detected, extracting direct download URL...");
    auto page = response->text();
    if (!page) return std::unexpected("Error reading HTML response: " + page.error());
    auto direct = extract_direct_download_url(*page, link, settings);
    if (!direct) {
      return std::unexpected(
          fmt::format("Failed to extract MediaFire download URL: {}. Please ensure the URL is a direct download link.",
                      direct.error()));
    }
    print_linef("Extracted MediaFire direct download URL: {}", *direct);
    // The extracted link is fetched with the same client and redirect handling, and it must not be
    // HTML again.
    response = fetch_with_redirects(*client, *direct,
                                    "Error downloading from direct URL: ", "Direct download failed with status: ");
    if (!response) return std::unexpected(response.error());
    if (is_html_page(*response)) {
      return std::unexpected(
          std::string("Direct download URL still returned HTML. The MediaFire link may be invalid or expired."));
    }
  }

  // A missing Content-Length gives 0. That turns off both the percent and the size-mismatch
  // warning.
  const std::uint64_t total = response->content_length().value_or(0);
  ProgressCounter progress(total);
  emit_progress(events, progress.starting_payload());

  // The folder and time are captured when the task is made. The result is collected through get()
  // below, and an exception from the task becomes "background task failed".
  auto creating = spawn_blocking([folder = platform::temp_folder(), seconds = seconds_since_1970()] {
    return create_temporary_file(folder, seconds);
  });
  auto created = [&creating]() -> std::expected<files::NewFile, std::string> {
    try {
      auto made = creating.get();
      if (!made) return std::unexpected(error_text(made.error()));
      return std::move(*made);
    } catch (...) {
      return std::unexpected(std::string("background task failed"));
    }
  }();
  if (!created) return std::unexpected("Error creating temp file: " + created.error());
  files::NewFile& file = *created;

  // A file that will be renamed into the game's folder is flushed to disk at the end: its writing
  // out is started as it grows, so that the flush has little left to wait for.
  const bool on_the_game_disk = files::on_same_file_system(file.file, game_bundle.parent_path());
  std::uint64_t started_out = 0;
  files::BufferedWriter writer(file.file, k_write_buffer);
  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk) return std::unexpected("Error reading download stream: " + chunk.error());
    if (!*chunk) break;
    if (const auto error = writer.write(**chunk)) {
      return std::unexpected("Error writing download: " + error_text(error));
    }
    if (auto payload = progress.add((*chunk)->size())) emit_progress(events, *payload);
    // Each time another 8,388,608 bytes have been downloaded since the last start, writing out
    // begins again from the previous mark. The check runs only when the file shares a file system
    // with the game's folder.
    if (on_the_game_disk && progress.downloaded() - started_out >= k_write_out_step) {
      files::start_writing_out(file.file, started_out);
      started_out = progress.downloaded();
    }
  }
  // The flush comes before files::info so the size counts buffered bytes. That size, not the
  // counter, is what is checked below.
  if (const auto error = writer.flush()) return std::unexpected("Error flushing file: " + error_text(error));
  const auto written = files::info(file.file);
  if (!written) return std::unexpected("Error checking downloaded file size: " + error_text(written.error()));
  if (const auto error = file.file.close()) return std::unexpected("Error flushing file: " + error_text(error));
  const auto size = written->size;

  if (size < k_smallest_file) {
    return std::unexpected(fmt::format(
        "Downloaded file is too small ({} bytes, expected at least {} bytes). This might be an error page. Please "
        "check the download URL.",
        size, k_smallest_file));
  }
  // Subtracting the smaller value from the larger one gives the absolute difference without
  // unsigned wrap-around. A mismatch is only a warning.
  if (total != 0 && (size > total ? size - total : total - size) > k_size_tolerance) {
    print_linef("Warning: Downloaded size ({}) doesn't match expected size ({})", size, total);
  }
  print_linef("Downloaded file size: {} bytes ({:.2f} MB)", size, static_cast<double>(size) / 1'000'000.0);
  emit_progress(events, progress.completed_payload());

  // On the game's own disk the downloaded file itself becomes the bundle; elsewhere it is copied.
  const auto moved = move_over(file.path, game_bundle);
  if (!moved) return std::unexpected("Error copying downloaded file: " + error_text(moved.error()));
  // A false value from move_over means nothing was moved, so replace_file copies the file instead.
  if (!*moved) {
    if (auto copied = replace_file(file.path, game_bundle); !copied) {
      return std::unexpected("Error copying downloaded file: " + error_text(copied.error()));
    }
  }
  std::error_code ignored;
  // Removal errors are ignored, so a path that is already gone after the move does not fail the
  // install.
  std::filesystem::remove(file.path, ignored);
  return {};
}

}  // namespace studvane
