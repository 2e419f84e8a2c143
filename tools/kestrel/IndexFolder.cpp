/*
 * Picks one folder for saved archive indexes from the flag and the environment and hands it to the
 * library as a setting shared by all archives; the first source that applies wins.
 */
#include "IndexFolder.hpp"

#include <kestrel/archive/MCTT_TarFile.hpp>

#include <fl/filesystem/file_operations.hpp>

#include <string>

namespace kestrel::tool {

namespace {

constexpr bool kPathFlag = true;

// The variable's text when it is set and not empty.
bool nonEmpty(const char* name, std::u16string& text)
{
    // A variable set to nothing counts as unset here, so an empty XDG_CACHE_HOME falls through to
    // HOME. KESTREL_INDEX_CACHE is tested without this helper, because its empty value has a
    // meaning.
    return fl::filesystem::environment_text(name, text) && !text.empty();
}

}  // namespace

void chooseIndexFolder(bool noIndexCache)
{
    std::u16string text;
    if (noIndexCache) {
        MCTT_TarFile::SetIndexFolder(kestrel::path());
    } else if (fl::filesystem::environment_text("KESTREL_INDEX_CACHE", text)) {
        // The library's own reading of the variable stands.
    } else if (nonEmpty("XDG_CACHE_HOME", text)) {
        MCTT_TarFile::SetIndexFolder(kestrel::path(text + u"/kestrel", kPathFlag));
    } else if (nonEmpty("HOME", text)) {
        MCTT_TarFile::SetIndexFolder(kestrel::path(text + u"/.cache/kestrel", kPathFlag));
#if defined(_WIN32)
    } else if (nonEmpty("LOCALAPPDATA", text)) {
        MCTT_TarFile::SetIndexFolder(kestrel::path(text + u"/kestrel", kPathFlag));
#endif
    } else {
        MCTT_TarFile::SetIndexFolder(kestrel::path());
    }
}

}  // namespace kestrel::tool
