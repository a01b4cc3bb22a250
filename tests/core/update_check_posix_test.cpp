// The update check in a headless runner whose address space is capped (setrlimit).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/build_settings.hpp"
#include "support/child_process.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

// Without the limit the body grows until the allocation fails; the cap makes that quick.
TEST(UpdateCheck, EndlessPageUnderAnAddressSpaceCap) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than the cap allows";
#endif
  const std::string page_path = fmt::format("/{}/{}", config::k_update_page_owner, config::k_update_page_id);
  support::LoopbackServer endless;
  endless.server().Get(page_path, [](const httplib::Request&, httplib::Response& response) {
    support::send_endless_body(response, "text/html");
  });
  endless.start();
  support::TempDir dir;
  support::write_file(dir / "settings.json", nlohmann::json{{"update_page_url", endless.url(page_path)}}.dump());
  support::ChildLimits limits;
  limits.address_space_limit = std::uint64_t{1} << 30;
  const auto run =
      support::Child::start(STUDVANE_INVOKE_PATH, {"--settings", (dir / "settings.json").string(), "check_for_updates"},
                            dir.path(), {}, limits)
          .wait();
  STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(run);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(support::runner_error(run), "Failed to read HTML: response too large: more than 33554432 bytes");
}

}  // namespace
}  // namespace studvane
