#include "core/download.hpp"

namespace studvane {

std::expected<void, std::string> download_bundle(const std::string&, const std::filesystem::path&, EventSink*,
                                                 const Settings&, const DownloadLimits&) {
  return std::unexpected(std::string("Downloading collections is not built yet"));
}

}  // namespace studvane
