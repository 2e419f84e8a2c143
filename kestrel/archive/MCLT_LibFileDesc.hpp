#pragma once

#include <kestrel/export.hpp>

#include <cstdint>

// One slot of an archive's descriptor table: the extent of an opened member
// and the read position inside it. Closing a slot clears only isOpen; the
// other fields keep their values until the slot is opened again. A new slot
// is closed and zero; copies take every field.
class KESTREL_EXPORT MCLT_LibFileDesc {
public:
    bool isOpen = false;
    // Archive offset of the member's first data byte.
    std::uint64_t fileStart = 0;
    // Archive offset one past the member's last data byte.
    std::uint64_t fileEnd = 0;
    std::uint64_t fileLength = 0;
    // Offset inside the member of the next byte to read.
    std::uint64_t filePos = 0;
};
