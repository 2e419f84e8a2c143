#pragma once

#include <fl/filesystem/basic_path.hpp>

namespace kestrel {

// The platform path: a UTF-16 text in native form and a flag carried along.
using path = fl::filesystem::upath;

}  // namespace kestrel
