#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "core/events.hpp"
#include "core/settings.hpp"

namespace studvane {

struct DownloadLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
};

// Downloads a collection's bundle from its link and puts it in place of the game's bundle,
// reporting `download-progress` events. The error is the text the install command answers.
std::expected<void, std::string> download_bundle(const std::string& link,
                                                 const std::filesystem::path& game_bundle,
                                                 EventSink* events, const Settings& settings,
                                                 const DownloadLimits& limits = {});

}  // namespace studvane
