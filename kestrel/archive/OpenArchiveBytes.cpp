#include <kestrel/archive/OpenArchiveBytes.hpp>
#include <kestrel/archive/PlainFileBytes.hpp>

namespace kestrel::archive {

std::unique_ptr<ArchiveBytes> OpenArchiveBytes(const kestrel::path& path) { return PlainFileBytes::Open(path); }

}  // namespace kestrel::archive
