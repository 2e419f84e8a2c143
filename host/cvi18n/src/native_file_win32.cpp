#include "native_file.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace fl::filesystem::detail {

namespace {

HANDLE os_handle(int handle) { return reinterpret_cast<HANDLE>(::_get_osfhandle(handle)); }

}  // namespace

int open_for_positioned_reading(const std::wstring& name)
{
    constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // FILE_FLAG_BACKUP_SEMANTICS is left out, so folders do not open.
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, kShareEverything, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // Pipes and consoles have no end to read to.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return -1;
    }
    // On success the descriptor owns the handle, so CloseHandle is called only when wrapping
    // fails.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
    }
    return fd;
}

bool close_positioned(int handle) { return ::_close(handle) == 0; }

std::size_t read_at(int handle, char* to, std::size_t n, std::int64_t offset, bool* failed)
{
    std::size_t done = 0;
    // ReadFile takes at most a DWORD of bytes per call.
    constexpr std::size_t kLargestRead = 1u << 30;
    while (done < n) {
        OVERLAPPED at{};
        const auto position = static_cast<std::uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const auto want = static_cast<DWORD>(n - done < kLargestRead ? n - done : kLargestRead);
        DWORD got = 0;
        // The offset goes with each call, so reads of one handle from several
        // threads do not depend on its file pointer. A read at or past the end
        // gives no bytes (or ERROR_HANDLE_EOF), which is no failure.
        if (!::ReadFile(os_handle(handle), to + done, want, &got, &at)) {
            if (::GetLastError() != ERROR_HANDLE_EOF && failed != nullptr) {
                *failed = true;
            }
            break;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

std::int64_t file_size(int handle)
{
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(os_handle(handle), &size) ? static_cast<std::int64_t>(size.QuadPart) : -1;
}

}  // namespace fl::filesystem::detail
