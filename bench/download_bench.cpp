// Downloads a large linked collection from a loopback server through install_collection and, beside
// it, fetches the same file as a durable download at best is: `curl -o` into the game folder, `mv`
// over a file there and `sync` of it. Reports the time and peak memory of both. The temporary-files
// folder is on the same disk as the game folder.
//   download_bench STUDVANE_INVOKE [SIZE_MB ...]   (default 50 500)
// BENCH_DIR chooses the folder to work in (default: the temporary-files folder); BENCH_RUNS the
// number of runs per size (default 3).

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/download_links.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using studvane::support::LoopbackServer;

constexpr std::string_view k_bundle_name = "art-characters-shared-player_assets_all.bundle";

struct Measured {
  double seconds = 0;
  // When the marker line first showed in the output; 0 when it did not.
  double marker_seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// The high-water mark of a process's resident memory in KiB, or 0 once it is gone. The rusage of
// a spawned child would start from this program's own, so the child is watched instead.
long resident_peak_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

bool file_contains(const fs::path& path, std::string_view text) {
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content.find(text) != std::string::npos;
}

// Runs a program in a folder with extra environment entries and waits for it, watching its memory
// and its output.
Measured run_measured(const std::vector<std::string>& argv, const fs::path& folder,
                      const std::vector<std::string>& extra_env, const fs::path& out_file,
                      std::string_view marker = {}) {
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> env;
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> args(argv);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  Measured measured;
  int status = 0;
  for (;;) {
    measured.peak_kib = std::max(measured.peak_kib, resident_peak_kib(pid));
    if (!marker.empty() && measured.marker_seconds == 0 && file_contains(out_file, marker)) {
      measured.marker_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return measured;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int bench_size(const std::string& invoke, const fs::path& base, std::uint64_t size_mb, int runs) {
  const std::uint64_t size = size_mb * 1'000'000;
  // One pseudo-random block served over and over: the server costs the same for both clients.
  std::string block(1 << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (auto& c : block) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  LoopbackServer server;
  server.server().Get("/bundle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               const std::size_t at = offset % block.size();
                               return sink.write(block.data() + at, std::min(length, block.size() - at));
                             });
  });
  server.start();

  const fs::path work = fs::path(base) / fmt::format("download-bench-{}", ::getpid());
  fs::create_directories(work / "Collections" / "Bench");
  fs::create_directories(work / "game");
  fs::create_directories(work / "tmp");
  const std::string link = server.url("/bundle");
  const nlohmann::json settings = {
      {"link_key", "bench"},
      {"download_links",
       nlohmann::json::array({nlohmann::json::array({"Bench", studvane::encipher_link(link, "bench")})})},
  };
  studvane::support::write_file(work / "settings.json", settings.dump());
  const nlohmann::json args = {{"collectionName", "Bench"}, {"installDirectory", (work / "game").string()}};
  const fs::path bundle = work / "game" / std::string(k_bundle_name);
  const fs::path curl_out = work / "game" / "curl.out";

  std::vector<double> install_times, fetch_times, curl_times;
  long install_peak = 0, curl_peak = 0;
  int failures = 0;
  for (int run = 1; run <= runs; ++run) {
    std::error_code ec;
    fs::remove(curl_out, ec);
    const auto install =
        run_measured({invoke, "--settings", "settings.json", "install_collection", args.dump()}, work,
                     {"TMPDIR=" + (work / "tmp").string()}, work / "install.log", "Downloaded file size: ");
    const auto curl =
        run_measured({"sh", "-c", "curl -s -o game/curl.part \"$0\" && mv game/curl.part \"$1\" && sync \"$1\"", link,
                      curl_out.string()},
                     work, {}, work / "curl.log");
    const bool ok = install.status == 0 && curl.status == 0 && fs::file_size(bundle, ec) == size &&
                    fs::file_size(curl_out, ec) == size && fs::is_empty(work / "tmp", ec);
    if (!ok) {
      ++failures;
      std::cerr << "run " << run << " failed; see " << work << "\n";
      continue;
    }
    install_times.push_back(install.seconds);
    fetch_times.push_back(install.marker_seconds);
    curl_times.push_back(curl.seconds);
    install_peak = std::max(install_peak, install.peak_kib);
    curl_peak = std::max(curl_peak, curl.peak_kib);
    fmt::print(
        "{} MB run {}: install_collection {:.3f} s (file saved after {:.3f} s), {} KiB peak; curl + mv + sync {:.3f} "
        "s, "
        "{} KiB peak\n",
        size_mb, run, install.seconds, install.marker_seconds, install.peak_kib, curl.seconds, curl.peak_kib);
  }
  server.stop();
  if (failures == 0) fs::remove_all(work);
  if (install_times.empty()) return 1;
  const double install_median = median(install_times);
  const double fetch_median = median(fetch_times);
  const double curl_median = median(curl_times);
  fmt::print(
      "{} MB, median of {}: install_collection {:.3f} s, curl + mv + sync {:.3f} s, ratio {:.2f} (target 1.1); "
      "up to the saved temporary file {:.3f} s, ratio {:.2f}; peak memory install_collection {} KiB, curl {} KiB\n",
      size_mb, install_times.size(), install_median, curl_median, install_median / curl_median, fetch_median,
      fetch_median / curl_median, install_peak, curl_peak);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: download_bench STUDVANE_INVOKE [SIZE_MB ...]\n";
    return 2;
  }
  const std::string invoke = fs::absolute(argv[1]).string();
  std::vector<std::uint64_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::stoull(argv[i]));
  if (sizes.empty()) sizes = {50, 500};
  const char* dir = std::getenv("BENCH_DIR");
  const fs::path base = dir != nullptr ? fs::path(dir) : fs::temp_directory_path();
  const char* runs_text = std::getenv("BENCH_RUNS");
  const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 3;
  fmt::print("working in {} ({} runs per size)\n", base.string(), runs);
  int status = 0;
  for (const auto size : sizes) status |= bench_size(invoke, base, size, runs);
  return status;
}
