/*
 * Anchors both abstract stream classes with out-of-line destructors and supplies the default
 * set_size, which refuses every size.
 */
#include <cvstreams/MTrandomAccessStream.hpp>
#include <cvstreams/MTstream.hpp>

namespace Mut {

namespace {

constexpr int32_t kUnsupported = -1;

}  // namespace

MTstream::~MTstream() = default;

int32_t MTstream::set_size(uint64_t /*size*/) { return kUnsupported; }

MTrandomAccessStream::~MTrandomAccessStream() = default;

}  // namespace Mut
