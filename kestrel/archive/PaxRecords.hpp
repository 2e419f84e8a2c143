#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::tar {

// What extended headers say of the entry that follows them.
struct EntryOverrides {
    std::string name;
    bool hasName = false;
    // kRejectedSize when the record was there but not a number.
    std::int64_t size = 0;
    bool hasSize = false;

    void Clear()
    {
        name.clear();
        hasName = false;
        size = 0;
        hasSize = false;
    }
};

// Takes the "path" and "size" records of a pax extended header's data into
// overrides; other keywords are ignored. Records have the form
// "<length> <keyword>=<value>\n", length counting the whole record. Parsing
// stops at the first malformed record, keeping what the records before it gave.
void ApplyPaxRecords(std::string_view data, EntryOverrides& overrides);

}  // namespace kestrel::tar
