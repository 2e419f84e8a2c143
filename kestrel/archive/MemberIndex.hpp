#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrel::tar {

// The names of an archive's entries, for lookups by exact key and for walks in
// key order. Keys are UTF-16 texts compared code unit by code unit: exact,
// case-sensitive, with no normalisation.
//
// The index is built in two steps: every entry is added in the order the scan
// finds it, then Finish sorts the keys, keeps one entry of each key (the last
// member added, or the last entry when the key names no member: a later
// regular file replaces a member, a later entry of another kind does not) and
// builds the hash. Before
// Finish the index answers nothing; Clear starts it over.
//
// Each key's units are stored once, in blocks of one arena that never move; an
// entry holds its extent and where its key lies (24 bytes), the key order is
// one array of 32-bit entry numbers, and the hash one table of 64-bit slots at
// most half full. So an index costs well under 64 bytes per entry besides the
// keys' own units, and building it allocates only as its arrays grow.
class MemberIndex {
public:
    // What a key stands for: a member's extent, or, for a named entry that is
    // not a member, the code its owner gave it.
    struct Value {
        bool isMember;
        std::uint32_t kind;
        std::uint64_t start;
        std::uint64_t end;
    };

    // Member lengths are 32-bit signed numbers.
    static constexpr std::uint64_t kLengthLimit = std::uint64_t{1} << 31;
    // Codes of entries that are not members share the length's field.
    static constexpr std::uint32_t kKindLimit = std::uint32_t{1} << 31;

    // A 64-bit hash of a key: its low bits choose the first slot to probe, its
    // high 32 bits are the tag each slot keeps to pass over other keys cheaply.
    using KeyHash = std::uint64_t (*)(std::u16string_view key);

    MemberIndex();
    // An index that hashes with `hash` instead of its own: tests give one that
    // makes keys share tags and slots, which real keys do too rarely to test.
    explicit MemberIndex(KeyHash hash);
    ~MemberIndex();
    MemberIndex(const MemberIndex&) = delete;
    MemberIndex& operator=(const MemberIndex&) = delete;

    // A member from start to end; end - start must be below kLengthLimit.
    void AddMember(std::u16string_view key, std::uint64_t start, std::uint64_t end);
    // A named entry that is not a member; kind must be below kKindLimit.
    void AddOther(std::u16string_view key, std::uint32_t kind);
    // Ends the adding: sorts, keeps one entry of each key as said above, and
    // builds the hash.
    void Finish();
    // Empties the index, releasing its memory.
    void Clear();

    std::optional<Value> Find(std::u16string_view key) const;

    // The number of keys, each once, in key order at positions 0 to Size() - 1.
    std::size_t Size() const { return order_.size(); }
    // The position of the first key not below key (Size() when there is none).
    std::size_t LowerBound(std::u16string_view key) const;
    std::u16string_view KeyAt(std::size_t position) const;
    bool IsMemberAt(std::size_t position) const;

private:
    struct Entry {
        // A member's first data byte; 0 for other entries.
        std::uint64_t start;
        const char16_t* key;
        std::uint32_t keyLength;
        // A member's length, or kOtherMark with the code of another entry.
        std::uint32_t lengthOrKind;
    };
    static constexpr std::uint32_t kOtherMark = kKindLimit;

    void Add(std::u16string_view key, std::uint64_t start, std::uint32_t lengthOrKind);
    const char16_t* StoreKey(std::u16string_view key);
    void SortKeys();
    void DropReplaced();
    void BuildHash();
    static std::u16string_view KeyOf(const Entry& entry) { return {entry.key, entry.keyLength}; }
    static Value ValueOf(const Entry& entry);

    // The arena: blocks of key units, filled one after the other and never
    // moved, so entries point into them.
    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    std::size_t blockRoom_ = 0;
    char16_t* blockEnd_ = nullptr;
    std::vector<Entry> entries_;
    // Entry numbers in key order, after Finish.
    std::vector<std::uint32_t> order_;
    // Open addressing with linear probing: each used slot holds the high half
    // of its key's hash and one more than its entry number; 0 is a free slot.
    std::vector<std::uint64_t> slots_;
    KeyHash hash_;
};

}  // namespace kestrel::tar
