#pragma once

#include <fl/filesystem/basic_path.hpp>
#include <fl/filesystem/detail/positioned_filebuf.hpp>

#include <ios>
#include <istream>
#include <type_traits>

namespace fl::filesystem {

// An input file stream opened by path, in binary, for reading only. The path's
// text goes through make_native_access_form; the file is opened without
// excluding other readers or writers. A path that names a folder does not open
// (the stream is left in its failed state), as on the platforms whose file
// streams refuse folders; nor does one that names a FIFO, a socket or a
// character device, which have no end to read to, or a text holding U+0000. Reads at scattered places are cheap: see
// detail::positioned_filebuf.
template <class CharT>
class basic_ifstream : public std::basic_istream<CharT> {
    static_assert(std::is_same_v<CharT, char>, "only byte streams are provided");

public:
    basic_ifstream() : std::basic_istream<CharT>(&buffer_) {}
    explicit basic_ifstream(const upath& path, std::ios_base::openmode mode = std::ios_base::in)
        : basic_ifstream()
    {
        open(path, mode);
    }
    basic_ifstream(const basic_ifstream&) = delete;
    basic_ifstream& operator=(const basic_ifstream&) = delete;

    // Opens the file; on failure the stream's failure flag is set.
    void open(const upath& path, std::ios_base::openmode mode = std::ios_base::in);
    bool is_open() const { return buffer_.is_open(); }
    // The stream's own file buffer, as the standard file streams give theirs.
    detail::positioned_filebuf* rdbuf() const { return const_cast<detail::positioned_filebuf*>(&buffer_); }
    // Closes the file; when nothing was open or closing fails, the failure flag is set.
    void close()
    {
        if (!buffer_.close()) {
            this->setstate(std::ios_base::failbit);
        }
    }

private:
    detail::positioned_filebuf buffer_;
};

extern template class basic_ifstream<char>;

}  // namespace fl::filesystem
