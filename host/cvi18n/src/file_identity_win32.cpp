/*
 * Describes a file by volume serial number, file index, size and last write time, all read from an
 * open handle. The path route opens a handle of its own and closes it again, while the descriptor
 * route borrows the handle behind a C runtime descriptor and leaves it open. Fields are written
 * only once the query has succeeded.
 */
#include "native_file.hpp"

#include <fl/filesystem/detail/native_access_form.hpp>
#include <fl/filesystem/file_identity.hpp>

#include <io.h>
#include <windows.h>

namespace fl::filesystem {

namespace {

// FILETIME counts 100 ns steps from 1601; this many of them lie before 1970.
constexpr std::int64_t kStepsBefore1970 = 116444736000000000LL;
constexpr std::int64_t kNanosecondsPerStep = 100;

// Widening high first keeps its bits through the shift: high 1 and low 2 give 4294967298.
std::uint64_t joined(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

bool identity_of(HANDLE file, file_identity& identity)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) {
        return false;
    }
    identity.device = info.dwVolumeSerialNumber;
    identity.file_number = joined(info.nFileIndexHigh, info.nFileIndexLow);
    identity.size = joined(info.nFileSizeHigh, info.nFileSizeLow);
    const auto steps = static_cast<std::int64_t>(joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
    // The offset comes off before scaling, because a present-day raw count times 100 overflows 64
    // signed bits. 10000000 steps past the offset give 1000000000 ns.
    identity.modified_ns = (steps - kStepsBefore1970) * kNanosecondsPerStep;
    return true;
}

}  // namespace

bool identify_file(const upath& path, file_identity& identity) noexcept
{
    try {
        if (detail::holds_nul(path.string())) {
            return false;
        }
        // The handle asks for no access rights and shares everything, so files that others hold
        // open can still be identified.
        const std::wstring name = detail::make_native_access_form(path.string());
        // FILE_FLAG_BACKUP_SEMANTICS lets folders open as well; nothing is read.
        HANDLE file = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        const bool known = identity_of(file, identity);
        ::CloseHandle(file);
        return known;
    } catch (...) {
        return false;
    }
}

namespace detail {

bool identify_handle(int handle, file_identity& identity)
{
    return identity_of(reinterpret_cast<HANDLE>(::_get_osfhandle(handle)), identity);
}

}  // namespace detail
}  // namespace fl::filesystem
