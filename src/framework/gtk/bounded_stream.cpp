/*
 * Wraps a file descriptor in a GIO filter stream that ends after a fixed number of bytes. Each
 * read or skip asks the base stream for no more than the bytes left, then subtracts what it got.
 * The budget is set once, right after construction, and the descriptor is closed along with the
 * base stream.
 */
#include "bounded_stream.hpp"

#include <gio/gunixinputstream.h>

#include <algorithm>

namespace studvane::framework {
namespace {

struct BoundedStream {
  GFilterInputStream parent;
  // Bytes still allowed. Zero or less ends the stream.
  goffset left;
};
struct BoundedStreamClass {
  GFilterInputStreamClass parent_class;
};
G_DEFINE_TYPE(BoundedStream, bounded_stream, G_TYPE_FILTER_INPUT_STREAM)

GInputStream* base_of(GInputStream* stream) {
  return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
}

gsize allowed(GInputStream* stream, gsize count) {
  const auto* self = reinterpret_cast<BoundedStream*>(stream);
  // For example, with 10 left and a count of 4096 this gives 10; with 0 left it gives 0, which
  // callers read as end of stream.
  return self->left <= 0 ? 0 : std::min<gsize>(count, static_cast<gsize>(self->left));
}

gssize bounded_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  const gsize asked = allowed(stream, count);
  if (asked == 0) return 0;
  const gssize n = g_input_stream_read(base_of(stream), buffer, asked, cancellable, error);
  // Only a positive count is subtracted, so an error's -1 leaves the budget as it was.
  if (n > 0) reinterpret_cast<BoundedStream*>(stream)->left -= n;
  return n;
}

gssize bounded_skip(GInputStream* stream, gsize count, GCancellable* cancellable, GError** error) {
  const gsize asked = allowed(stream, count);
  if (asked == 0) return 0;
  const gssize n = g_input_stream_skip(base_of(stream), asked, cancellable, error);
  if (n > 0) reinterpret_cast<BoundedStream*>(stream)->left -= n;
  return n;
}

void bounded_stream_class_init(BoundedStreamClass* type) {
  G_INPUT_STREAM_CLASS(type)->read_fn = bounded_read;
  G_INPUT_STREAM_CLASS(type)->skip = bounded_skip;
}
void bounded_stream_init(BoundedStream* self) { self->left = 0; }

}  // namespace

gtk::Object<GInputStream> bounded_file_stream(int fd, goffset length) {
  const gtk::Object<GInputStream> file(g_unix_input_stream_new(fd, TRUE));
  auto* stream =
      static_cast<BoundedStream*>(g_object_new(bounded_stream_get_type(), "base-stream", file.get(), nullptr));
  // Set here because init zeroes it and no property carries it.
  stream->left = length;
  return gtk::Object<GInputStream>(G_INPUT_STREAM(stream));
}

}  // namespace studvane::framework
