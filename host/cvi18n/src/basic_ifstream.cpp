#include <fl/filesystem/basic_ifstream.hpp>
#include <fl/filesystem/detail/native_access_form.hpp>

#include <sys/stat.h>

namespace fl::filesystem {

namespace {

bool names_folder(const std::string& name)
{
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

template <class CharT>
void basic_ifstream<CharT>::open(const upath& path, std::ios_base::openmode mode)
{
    const std::string name = detail::native_narrow_name(detail::make_native_access_form(path.string()));
    if (names_folder(name)) {
        this->setstate(std::ios_base::failbit);
        return;
    }
    std::basic_ifstream<CharT>::open(name, mode | std::ios_base::in);
}

template class basic_ifstream<char>;

}  // namespace fl::filesystem
