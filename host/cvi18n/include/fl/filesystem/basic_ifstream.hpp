#pragma once

#include <fl/filesystem/basic_path.hpp>

#include <fstream>
#include <ios>

namespace fl::filesystem {

// An input file stream opened by path. The path's text goes through
// make_native_access_form; the file is opened without excluding other readers
// or writers. A path that names a folder does not open (the stream is left in
// its failed state), as on the platforms whose file streams refuse folders.
template <class CharT>
class basic_ifstream : public std::basic_ifstream<CharT> {
public:
    basic_ifstream() = default;
    explicit basic_ifstream(const upath& path, std::ios_base::openmode mode = std::ios_base::in)
    {
        open(path, mode);
    }

    void open(const upath& path, std::ios_base::openmode mode = std::ios_base::in);
};

extern template class basic_ifstream<char>;

}  // namespace fl::filesystem
