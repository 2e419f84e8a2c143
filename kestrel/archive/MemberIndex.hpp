#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
// regular file replaces a member, a later entry of another kind does not);
// the hash is built by the first lookup that needs it, from any thread. Before
// Finish the index answers nothing; Clear starts it over.
//
// Storage is paged, so that a freshly built index and one read from a saved
// image are the same structure. Key units lie in one offset space of pages of
// 64 Ki units that never move (a key never straddles a page boundary of a
// built index); entries lie in pages of 4096, in key order after Finish, each
// holding its extent and its key's offset and length (24 bytes); the hash is
// one table of exactly two 64-bit slots a key (16 bytes), half of them used.
// No array grows by copying and the last pages are shrunk to what they hold,
// so no capacity is left unused, and an index costs about 40 bytes per entry
// at every size besides the keys' own units. An index adopted from an image
// (Adopt) points into that image: its pages cost a pointer each and nothing
// per entry.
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

    // One key's entry, as a saved image holds it too: little-endian fields,
    // no padding.
    struct Entry {
        // A member's first data byte; 0 for other entries.
        std::uint64_t start;
        // Where the key's units begin in the unit offset space.
        std::uint64_t keyOffset;
        std::uint32_t keyLength;
        // A member's length, or kOtherMark with the code of another entry.
        std::uint32_t lengthOrKind;
    };
    static constexpr std::uint32_t kOtherMark = kKindLimit;

    // A finished index as contiguous arrays: what Adopt takes and what the
    // Each* walks give, run by run, for saving.
    struct Image {
        const Entry* entries = nullptr;
        std::uint64_t entryCount = 0;
        const char16_t* units = nullptr;
        std::uint64_t unitCount = 0;
        const std::uint64_t* slots = nullptr;
        std::uint64_t slotCount = 0;
    };

    // A 64-bit hash of a key: its low bits choose the first slot to probe, its
    // high 32 bits are the tag each slot keeps to pass over other keys cheaply.
    using KeyHash = std::uint64_t (*)(std::u16string_view key);

    MemberIndex();
    // An index that hashes with `hash` instead of its own: tests give one that
    // makes keys share tags and slots, which real keys do too rarely to test.
    // A saved image is only ever adopted by an index of the own hash.
    explicit MemberIndex(KeyHash hash);
    ~MemberIndex();
    MemberIndex(const MemberIndex&) = delete;
    MemberIndex& operator=(const MemberIndex&) = delete;

    // A member from start to end; end - start must be below kLengthLimit.
    void AddMember(std::u16string_view key, std::uint64_t start, std::uint64_t end);
    // A named entry that is not a member; kind must be below kKindLimit.
    void AddOther(std::u16string_view key, std::uint32_t kind);
    // Ends the adding: sorts and keeps one entry of each key as said above.
    void Finish();
    // Empties the index, releasing its memory.
    void Clear();

    // Makes this index answer from image, which must outlive it (or the next
    // Clear); the index copies nothing of it. False, leaving the index empty,
    // when the image is not one a finished index could have: counts beyond
    // the limits, a hash table of another size, a key outside the units,
    // keys not in strictly ascending order, an entry that is neither a member
    // with an extent that fits 64 bits nor another entry at offset 0, a slot
    // that names no entry, or a used-slot count other than the key count.
    // The check reads every entry, key and slot once and allocates a pointer
    // per page, never per entry. Each other entry's code must also pass
    // kinds; members counts the members.
    using KindCheck = bool (*)(std::uint32_t kind);
    bool Adopt(const Image& image, KindCheck kinds, std::size_t& members);

    std::optional<Value> Find(std::u16string_view key) const;
    // The position in key order of exactly this key.
    std::optional<std::size_t> PositionOf(std::u16string_view key) const;

    // The number of keys, each once, in key order at positions 0 to Size() - 1.
    std::size_t Size() const { return finished_ ? entryCount_ : 0; }
    // The position of the first key not below key (Size() when there is none).
    std::size_t LowerBound(std::u16string_view key) const;
    // The same, given a position whose key is below key: the search steps out
    // from there, so that a bound near it costs a few comparisons.
    std::size_t LowerBoundAfter(std::size_t below, std::u16string_view key) const;
    std::u16string_view KeyAt(std::size_t position) const;
    bool IsMemberAt(std::size_t position) const;
    Value ValueAt(std::size_t position) const { return ValueOf(EntryAt(position)); }
    // The entry at position, in key order.
    const Entry& EntryAt(std::size_t position) const;

    // For saving a finished index: the whole unit offset space (every page
    // but the last filled up, unused page ends written as zeros), the entries
    // in key order and the slots, each as contiguous runs of memory given to
    // sink(pointer, bytes) in order.
    std::uint64_t UnitCount() const { return unitEnd_; }
    std::uint64_t SlotCount() const;
    template <class Sink>
    void EachUnitRun(Sink sink) const;
    template <class Sink>
    void EachEntryRun(Sink sink) const;
    template <class Sink>
    void EachSlotRun(Sink sink) const
    {
        EnsureHash();
        sink(slots_, slotCount_ * sizeof(std::uint64_t));
    }

    // The hash of a key that the slots are built from; fixed, since saved
    // tables depend on it.
    static std::uint64_t HashKey(std::u16string_view key);

private:
    static constexpr unsigned kUnitPageBits = 16;
    static constexpr std::uint64_t kUnitPageUnits = std::uint64_t{1} << kUnitPageBits;
    static constexpr unsigned kEntryPageBits = 12;
    static constexpr std::uint64_t kEntryPageEntries = std::uint64_t{1} << kEntryPageBits;

    void Add(std::u16string_view key, std::uint64_t start, std::uint32_t lengthOrKind);
    std::uint64_t StoreKey(std::u16string_view key);
    void CloseUnitPage();
    std::vector<std::uint32_t> SortKeys() const;
    std::size_t DropReplaced(std::vector<std::uint32_t>& order) const;
    void PutInKeyOrder(std::vector<std::uint32_t>& order, std::size_t kept);
    void ShrinkLastPages();
    void EnsureHash() const;
    void BuildHash() const;
    std::size_t LowerBoundIn(std::size_t low, std::size_t high, std::u16string_view key) const;
    Entry& MutableEntry(std::size_t number);
    std::u16string_view KeyOf(const Entry& entry) const
    {
        // An empty key may lie where no page is.
        if (entry.keyLength == 0) {
            return {};
        }
        return {unitPages_[entry.keyOffset >> kUnitPageBits] + (entry.keyOffset & (kUnitPageUnits - 1)),
                entry.keyLength};
    }
    static Value ValueOf(const Entry& entry);
    bool CheckImage(const Image& image, KindCheck kinds, std::size_t& members) const;

    // The unit offset space: page p holds offsets from p * kUnitPageUnits on.
    // A built index owns its pages (a key longer than a page gets a run of
    // whole pages of its own); an adopted one points into its image.
    std::vector<const char16_t*> unitPages_;
    std::vector<std::unique_ptr<char16_t[]>> ownUnits_;
    std::uint64_t unitEnd_ = 0;
    // Entries: in the order added until Finish, in key order after it.
    std::vector<const Entry*> entryPages_;
    std::vector<std::unique_ptr<Entry[]>> ownEntries_;
    std::size_t entryCount_ = 0;
    // Open addressing with linear probing: each used slot holds the high half
    // of its key's hash and one more than its entry's position; 0 is a free
    // slot.
    // A built index makes its table when it is first asked (Finish only
    // arms hashOnce_), so that an Open pays for no hash that nothing uses;
    // the once flag makes the threads that ask first wait for one building.
    mutable const std::uint64_t* slots_ = nullptr;
    mutable std::size_t slotCount_ = 0;
    mutable std::vector<std::uint64_t> ownSlots_;
    std::unique_ptr<std::once_flag> hashOnce_;
    // Whether every key added so far came after the one before it.
    bool ascending_ = true;
    bool finished_ = false;
    KeyHash hash_;
};

template <class Sink>
void MemberIndex::EachUnitRun(Sink sink) const
{
    for (std::size_t page = 0; page < unitPages_.size(); ++page) {
        const std::uint64_t first = page * kUnitPageUnits;
        const std::uint64_t units = std::min(kUnitPageUnits, unitEnd_ - first);
        sink(unitPages_[page], units * sizeof(char16_t));
    }
}

template <class Sink>
void MemberIndex::EachEntryRun(Sink sink) const
{
    const std::size_t count = Size();
    for (std::size_t page = 0; page * kEntryPageEntries < count; ++page) {
        const std::size_t entries = std::min<std::size_t>(kEntryPageEntries, count - page * kEntryPageEntries);
        sink(entryPages_[page], entries * sizeof(Entry));
    }
}

}  // namespace kestrel::tar
