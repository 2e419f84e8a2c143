/*
 * Opens the stream's buffer under the path's wide name and reports the outcome through the
 * stream's state flags.
 */
#include <fl/filesystem/basic_ifstream.hpp>
#include <fl/filesystem/detail/native_access_form.hpp>

namespace fl::filesystem {

template <class CharT>
void basic_ifstream<CharT>::open(const upath& path, std::ios_base::openmode /*mode*/)
{
    if (!detail::holds_nul(path.string()) && buffer_.open(detail::make_native_access_form(path.string()))) {
        // Success drops flags left by an earlier file, so a reused stream can read again.
        this->clear();
    } else {
        this->setstate(std::ios_base::failbit);
    }
}

template class basic_ifstream<char>;

}  // namespace fl::filesystem
