#include <kestrel/archive/MemberIndex.hpp>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

namespace kestrel::tar {

namespace {

// Units per arena block (128 KiB): few allocations, little left unused at the
// end of each block. A longer key gets a block of its own.
constexpr std::size_t kBlockUnits = std::size_t{1} << 16;

constexpr std::uint64_t kFreeSlot = 0;
constexpr unsigned kTagShift = 32;
constexpr std::uint64_t kNumberMask = (std::uint64_t{1} << kTagShift) - 1;
// Slot values hold one more than the entry number in 32 bits.
constexpr std::size_t kEntryLimit = static_cast<std::size_t>(kNumberMask) - 1;
// At most half the slots are used, so that a probe rarely goes past a few.
constexpr std::size_t kSlotsPerKey = 2;
constexpr std::size_t kFewestSlots = 16;

constexpr std::size_t kWordBytes = sizeof(std::uint64_t);
constexpr std::size_t kUnitsPerWord = kWordBytes / sizeof(char16_t);

// Odd constants with well-mixed bits, for multiplying hashing.
constexpr std::uint64_t kWordFactor = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kStepFactor = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kFinalFactor1 = 0xFF51AFD7ED558CCDULL;
constexpr std::uint64_t kFinalFactor2 = 0xC4CEB9FE1A85EC53ULL;
constexpr unsigned kRotation = 31;
constexpr unsigned kFinalShift = 33;

std::uint64_t RotateLeft(std::uint64_t value, unsigned bits) { return (value << bits) | (value >> (64 - bits)); }

std::uint64_t LoadWord(const char16_t* units)
{
    std::uint64_t word = 0;
    std::memcpy(&word, units, kWordBytes);
    return word;
}

// A 64-bit hash of the key's units, taken a word (four units) at a time and
// finished so that every bit of the result depends on every unit; both the
// slot number (low bits) and the tag (high bits) are drawn from it.
std::uint64_t HashKey(std::u16string_view key)
{
    std::uint64_t hash = key.size() * kStepFactor;
    std::size_t at = 0;
    for (; at + kUnitsPerWord <= key.size(); at += kUnitsPerWord) {
        hash = RotateLeft(hash ^ (LoadWord(key.data() + at) * kWordFactor), kRotation) * kStepFactor;
    }
    if (at < key.size()) {
        std::uint64_t tail = 0;
        std::memcpy(&tail, key.data() + at, (key.size() - at) * sizeof(char16_t));
        hash = RotateLeft(hash ^ (tail * kWordFactor), kRotation) * kStepFactor;
    }
    hash ^= hash >> kFinalShift;
    hash *= kFinalFactor1;
    hash ^= hash >> kFinalShift;
    hash *= kFinalFactor2;
    return hash ^ (hash >> kFinalShift);
}

// Code unit by code unit, as std::u16string compares, but passing over equal
// words at once: keys of one archive often share long folder prefixes.
int CompareKeys(std::u16string_view a, std::u16string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t at = 0;
    while (at + kUnitsPerWord <= common && LoadWord(a.data() + at) == LoadWord(b.data() + at)) {
        at += kUnitsPerWord;
    }
    for (; at < common; ++at) {
        if (a[at] != b[at]) {
            return a[at] < b[at] ? -1 : 1;
        }
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameKey(std::u16string_view a, std::u16string_view b)
{
    // An empty key may have no storage at all, which memcmp must not be given.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

std::size_t SlotCount(std::size_t keys)
{
    std::size_t count = kFewestSlots;
    while (count < keys * kSlotsPerKey) {
        count *= 2;
    }
    return count;
}

}  // namespace

MemberIndex::MemberIndex() : hash_(HashKey) {}

MemberIndex::MemberIndex(KeyHash hash) : hash_(hash) {}

MemberIndex::~MemberIndex() = default;

void MemberIndex::AddMember(std::u16string_view key, std::uint64_t start, std::uint64_t end)
{
    Add(key, start, static_cast<std::uint32_t>(end - start));
}

void MemberIndex::AddOther(std::u16string_view key, std::uint32_t kind) { Add(key, 0, kOtherMark | kind); }

void MemberIndex::Add(std::u16string_view key, std::uint64_t start, std::uint32_t lengthOrKind)
{
    if (entries_.size() >= kEntryLimit) {
        // Far beyond what memory holds in practice; reported as memory would be.
        throw std::bad_alloc();
    }
    entries_.push_back(Entry{start, StoreKey(key), static_cast<std::uint32_t>(key.size()), lengthOrKind});
}

// Copies key into the arena; where it lies stays valid until Clear. Blocks
// are left uninitialised, so that only the units written are touched.
const char16_t* MemberIndex::StoreKey(std::u16string_view key)
{
    if (key.size() > kBlockUnits) {
        // A block of its own, which leaves the current block's room for later keys.
        blocks_.emplace_back(new char16_t[key.size()]);
        std::copy(key.begin(), key.end(), blocks_.back().get());
        return blocks_.back().get();
    }
    if (key.size() > blockRoom_) {
        blocks_.emplace_back(new char16_t[kBlockUnits]);
        blockEnd_ = blocks_.back().get();
        blockRoom_ = kBlockUnits;
    }
    char16_t* stored = blockEnd_;
    std::copy(key.begin(), key.end(), stored);
    blockEnd_ += key.size();
    blockRoom_ -= key.size();
    return stored;
}

void MemberIndex::Finish()
{
    SortKeys();
    DropReplaced();
    BuildHash();
}

void MemberIndex::Clear()
{
    std::vector<Entry>().swap(entries_);
    std::vector<std::uint32_t>().swap(order_);
    std::vector<std::uint64_t>().swap(slots_);
    std::vector<std::unique_ptr<char16_t[]>>().swap(blocks_);
    blockRoom_ = 0;
    blockEnd_ = nullptr;
}

// Orders the entry numbers by key, and entries of one key by the order they
// were added in. Archives are often written in key order, which is tested
// first since a check costs far less than a sort.
void MemberIndex::SortKeys()
{
    order_.resize(entries_.size());
    std::iota(order_.begin(), order_.end(), 0U);
    const auto before = [this](std::uint32_t a, std::uint32_t b) {
        const int order = CompareKeys(KeyOf(entries_[a]), KeyOf(entries_[b]));
        return order < 0 || (order == 0 && a < b);
    };
    if (!std::is_sorted(order_.begin(), order_.end(), before)) {
        std::sort(order_.begin(), order_.end(), before);
    }
}

// Keeps one entry of each run of one key: the last member added, since only a
// later regular file replaces a member (a hard link that GNU tar writes for a
// file archived twice must not hide the file); the last entry added when the
// run holds no member.
void MemberIndex::DropReplaced()
{
    std::size_t kept = 0;
    for (std::size_t first = 0; first < order_.size();) {
        std::size_t end = first + 1;
        while (end < order_.size() && SameKey(KeyOf(entries_[order_[first]]), KeyOf(entries_[order_[end]]))) {
            ++end;
        }
        std::size_t chosen = end - 1;
        for (std::size_t at = end; at-- > first;) {
            if ((entries_[order_[at]].lengthOrKind & kOtherMark) == 0) {
                chosen = at;
                break;
            }
        }
        order_[kept++] = order_[chosen];
        first = end;
    }
    order_.resize(kept);
    order_.shrink_to_fit();
}

void MemberIndex::BuildHash()
{
    slots_.assign(SlotCount(order_.size()), kFreeSlot);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint32_t number : order_) {
        const std::uint64_t hash = hash_(KeyOf(entries_[number]));
        std::size_t slot = static_cast<std::size_t>(hash) & mask;
        while (slots_[slot] != kFreeSlot) {
            slot = (slot + 1) & mask;
        }
        slots_[slot] = (hash >> kTagShift << kTagShift) | (std::uint64_t{number} + 1);
    }
}

std::optional<MemberIndex::Value> MemberIndex::Find(std::u16string_view key) const
{
    if (slots_.empty()) {
        return std::nullopt;
    }
    const std::uint64_t hash = hash_(key);
    const std::uint64_t tag = hash >> kTagShift;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t value = slots_[slot];
        if (value == kFreeSlot) {
            return std::nullopt;
        }
        if (value >> kTagShift == tag) {
            const Entry& entry = entries_[(value & kNumberMask) - 1];
            if (SameKey(KeyOf(entry), key)) {
                return ValueOf(entry);
            }
        }
    }
}

std::size_t MemberIndex::LowerBound(std::u16string_view key) const
{
    const auto found = std::partition_point(order_.begin(), order_.end(), [&](std::uint32_t number) {
        return CompareKeys(KeyOf(entries_[number]), key) < 0;
    });
    return static_cast<std::size_t>(found - order_.begin());
}

std::u16string_view MemberIndex::KeyAt(std::size_t position) const { return KeyOf(entries_[order_[position]]); }

bool MemberIndex::IsMemberAt(std::size_t position) const
{
    return (entries_[order_[position]].lengthOrKind & kOtherMark) == 0;
}

MemberIndex::Value MemberIndex::ValueOf(const Entry& entry)
{
    if ((entry.lengthOrKind & kOtherMark) != 0) {
        return Value{false, entry.lengthOrKind & ~kOtherMark, 0, 0};
    }
    return Value{true, 0, entry.start, entry.start + entry.lengthOrKind};
}

}  // namespace kestrel::tar
