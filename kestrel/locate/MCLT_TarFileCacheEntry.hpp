#pragma once

#include <kestrel/platform/path.hpp>

#include <cstdint>

class MCTT_TarFile;

// One slot of the archive table.
struct MCLT_TarFileCacheEntry {
    // The open archive, owned by the table; null while the entry is free.
    MCTT_TarFile* archive = nullptr;
    // The archive part of the address that opened it, in native form.
    kestrel::path archivePath;
    // 0 free, 1 in use.
    uint16_t inUse = 0;
};
