#pragma once

#include <memory>
#include <string_view>

namespace studvane {

// Where the core sends events for the page. The window marshals them to its main thread; the
// headless runner prints them. Emitting never fails the caller.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;
};

}  // namespace studvane
