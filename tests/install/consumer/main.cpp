#include <kestrel/kestrel.hpp>

// Uses each exported class, so that a missing export or library fails the link
// or the run.
int main()
{
    MCTT_iostream text("UTF-8");
    text.SetString(u"first\nsecond\n");
    MCTT_iostream other;
    swap(text, other);
    if (other.io_fgets() != u"first\n")
        return 1;

    MCTT_TarFile archive;
    if (archive.GetLastError() != nullptr)
        return 2;
    MCLT_LibFileTable table;
    MCLT_LibFileDesc descriptor;
    (void)descriptor;
    if (table.NumOpenFiles() != 0)
        return 3;

    MTlibraryStream library;
    char byte = 0;
    uint64_t written = 0;
    return library.write(&byte, 1, written) == MTlibraryStream::kFailure ? 0 : 4;
}
