#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::tar {

// What the GNU sparse records of a pax header say of the member that follows.
struct SparseRecords {
    // GNU.sparse.name: the member's real name, ahead of the pax path.
    std::string name;
    bool hasName = false;
    // GNU.sparse.realsize or GNU.sparse.size: the length of the content with its holes.
    std::int64_t realSize = 0;
    bool hasRealSize = false;
    // GNU.sparse.major and .minor: "1" and "0" put the map at the start of the data.
    std::string major;
    std::string minor;
    // The older layouts' map, in record order: the numbers of GNU.sparse.map, or
    // the values of the repeated GNU.sparse.offset and GNU.sparse.numbytes records.
    std::vector<std::int64_t> map;
    bool hasMap = false;
    // A sparse record whose value is no number: the map cannot be trusted.
    bool malformed = false;

    // Asked of every regular member: compared without measuring the literals.
    bool InDataMap() const { return major == std::string_view("1") && minor == std::string_view("0"); }
    bool IsSparse() const { return hasMap || InDataMap(); }

    // Empties every record in place, keeping the texts' room for the next entry.
    void Clear()
    {
        name.clear();
        hasName = false;
        realSize = 0;
        hasRealSize = false;
        major.clear();
        minor.clear();
        map.clear();
        hasMap = false;
        malformed = false;
    }
};

// What extended headers say of the entry that follows them.
struct EntryOverrides {
    std::string name;
    bool hasName = false;
    std::int64_t size = 0;
    bool hasSize = false;
    SparseRecords sparse;
    // Whether any extended header came since the last Clear; most entries
    // have none, and clearing them costs nothing.
    bool pending = false;

    void Clear()
    {
        if (!pending) {
            return;
        }
        name.clear();
        hasName = false;
        size = 0;
        hasSize = false;
        sparse.Clear();
        pending = false;
    }
};

// Takes the "path", "size" and GNU sparse records of a pax extended header's
// data into overrides; other keywords are ignored. Records have the form
// "<length> <keyword>=<value>\n", length counting the whole record. A size
// whose value is no decimal number (an empty one included) is ignored, so the
// header's own size stands. Parsing stops at the first record whose framing
// is broken, since nothing after it can be found again; what the records
// before it gave is kept.
void ApplyPaxRecords(std::string_view data, EntryOverrides& overrides);

}  // namespace kestrel::tar
