/*
 * Maps a whole disk file read-only through a file handle, a mapping object and a view, of which
 * only the view is kept. A null data_ means nothing is mapped. open releases any earlier view
 * before it starts, so a failed open leaves the object empty.
 */
#include <fl/filesystem/detail/native_access_form.hpp>
#include <fl/filesystem/mapped_file.hpp>

#include <windows.h>

namespace fl::filesystem {

mapped_file::~mapped_file() { close(); }

bool mapped_file::open(const upath& path) noexcept
{
    close();
    try {
        if (detail::holds_nul(path.string())) {
            return false;
        }
        const std::wstring name = detail::make_native_access_form(path.string());
        // Full sharing lets others go on writing, renaming or deleting the file while it is being
        // opened.
        HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        LARGE_INTEGER size{};
        HANDLE mapping = nullptr;
        // Pipes and consoles are turned away by type. An empty file is refused too, as Windows
        // cannot map one.
        if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
            mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        }
        ::CloseHandle(file);
        // CreateFileMappingW reports failure as null, unlike CreateFileW, so this covers both a
        // skipped and a failed call.
        if (mapping == nullptr) {
            return false;
        }
        // The view keeps the mapping, and the mapping the file, for as long as it lasts.
        const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        ::CloseHandle(mapping);
        if (view == nullptr) {
            return false;
        }
        data_ = view;
        size_ = static_cast<std::size_t>(size.QuadPart);
        return true;
    } catch (...) {
        return false;
    }
}

// Clearing the fields makes a second call, such as the destructor's, do nothing.
void mapped_file::close() noexcept
{
    if (data_ != nullptr) {
        ::UnmapViewOfFile(data_);
        data_ = nullptr;
        size_ = 0;
    }
}

}  // namespace fl::filesystem
