#include <kestrel/locate/OpenByPath.hpp>

#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/Address.hpp>
#include <kestrel/remote/RemoteAddress.hpp>

#include <fl/filesystem/detail/path_forms.hpp>
#include <fl/filesystem/file_descriptor.hpp>
#include <fl/filesystem/file_status.hpp>
#include <fl/filesystem/fopen.hpp>

namespace kestrel::locate {

namespace {

constexpr char16_t kGzipExtension[] = u"gz";
constexpr char kReadMode = 'r';
constexpr int kNoFileDescriptor = -1;
constexpr std::int32_t kNoMember = 0;

// A gzip handle over a duplicate of the C file's descriptor, so that closing
// the handle leaves the C file to be closed on its own; null when either
// cannot be had.
gzFile OpenGzipBeside(std::FILE* file, const char* mode)
{
    const char gzipMode[] = {mode[0], '\0'};
    const int duplicate = fl::filesystem::duplicate_descriptor(file);
    if (duplicate == kNoFileDescriptor) {
        return nullptr;
    }
    gzFile gzfile = gzdopen(duplicate, gzipMode);
    if (gzfile == nullptr) {
        fl::filesystem::close_descriptor(duplicate);
    }
    return gzfile;
}

}  // namespace

FileSource OpenFile(const path& file, const char* mode)
{
    FileSource source;
    // A remote file is read only as an archive; its address is no local path.
    if (remote::IsRemoteAddress(file.string()) || fl::filesystem::is_directory(file)) {
        return source;
    }
    const bool compressed = fl::filesystem::detail::extract_extension(file.string()) == kGzipExtension;
    source.file = fl::filesystem::fopen(file, mode);
    if (compressed && source.file != nullptr && mode[0] == kReadMode) {
        source.gzipToRead = true;
    } else if (compressed && source.file != nullptr) {
        source.gzfile = OpenGzipBeside(source.file, mode);
        if (source.gzfile == nullptr) {
            std::fclose(source.file);
            source.file = nullptr;
        }
    }
    return source;
}

MemberSource OpenMember(const path& address, const char* mode)
{
    ustring member;
    MCTT_TarFile* archive = ArchiveOfAddress(address, member);
    return {archive, archive != nullptr ? archive->lfopen(member, mode) : kNoMember};
}

}  // namespace kestrel::locate
