#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/events.hpp"
#include "core/settings.hpp"

namespace studvane {

struct DownloadLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
};

// Downloads a collection's bundle from its link and puts it in place of the game's bundle,
// reporting `download-progress` events. The error is the text the install command answers.
std::expected<void, std::string> download_bundle(const std::string& link, const std::filesystem::path& game_bundle,
                                                 EventSink* events, const Settings& settings,
                                                 const DownloadLimits& limits = {});

// The whole percent of a download: 0 without a declared length; otherwise, in double precision,
// downloaded / total * 100, at most 100, truncated (29 of 100 bytes give 28).
std::uint64_t progress_percent(std::uint64_t downloaded, std::uint64_t total);

// Counts a body's bytes and forms the `download-progress` payloads (keys in sorted order).
class ProgressCounter {
 public:
  explicit ProgressCounter(std::uint64_t total) : m_total(total) {}
  std::string starting_payload() const;
  // Adds a chunk; the "downloading" payload when the percent changed or the count is a multiple
  // of 100,000.
  std::optional<std::string> add(std::uint64_t bytes);
  std::string completed_payload() const;
  std::uint64_t downloaded() const { return m_downloaded; }

 private:
  std::uint64_t m_total;
  std::uint64_t m_downloaded = 0;
  std::uint64_t m_last_percent = 0;
};

}  // namespace studvane
