#include "bounded_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace studvane::framework {
namespace {

// A preview that grew after it was checked at 6 bytes: whatever is read or skipped, the stream ends
// at the sixth byte.
TEST(BoundedStream, ReadsAndSkipsStopAtTheCheckedSize) {
  support::TempDir dir;
  support::write_file(dir / "preview.png", "0123456789");
  struct Case {
    gsize skip;
    gssize skipped;
    std::string rest;
  };
  const Case cases[] = {{0, 0, "012345"}, {3, 3, "345"}, {6, 6, ""}, {100, 6, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skip);
    const int fd = ::open((dir / "preview.png").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto stream = bounded_file_stream(fd, 6);
    EXPECT_EQ(g_input_stream_skip(stream.get(), c.skip, nullptr, nullptr), c.skipped);
    char buffer[32];
    gsize got = 0;
    ASSERT_TRUE(g_input_stream_read_all(stream.get(), buffer, sizeof buffer, &got, nullptr, nullptr));
    EXPECT_EQ(std::string(buffer, got), c.rest);
  }
}

}  // namespace
}  // namespace studvane::framework
