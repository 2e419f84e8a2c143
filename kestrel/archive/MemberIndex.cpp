#include <kestrel/archive/MemberIndex.hpp>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

namespace kestrel::tar {

namespace {

constexpr std::uint64_t kFreeSlot = 0;
constexpr unsigned kTagShift = 32;
constexpr std::uint64_t kNumberMask = (std::uint64_t{1} << kTagShift) - 1;
// Slot values hold one more than the entry number in 32 bits.
constexpr std::size_t kEntryLimit = static_cast<std::size_t>(kNumberMask) - 1;
// Half the slots are used, so that a probe rarely goes past a few; the
// count is exactly this many a key (never a power of two's overshoot), so
// the table costs the same per key at every size.
constexpr std::size_t kSlotsPerKey = 2;
constexpr std::size_t kFewestSlots = 16;
// Slots whose keys are hashed ahead of their insertion, so that the table's
// lines are on their way from memory by the time they are written.
constexpr std::size_t kHashAhead = 8;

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

}  // namespace

// A 64-bit hash of the key's units, taken a word (four units) at a time and
// finished so that every bit of the result depends on every unit; both the
// slot number (low bits) and the tag (high bits) are drawn from it.
std::uint64_t MemberIndex::HashKey(std::u16string_view key)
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

namespace {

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

std::size_t SlotsFor(std::size_t keys) { return std::max(kFewestSlots, keys * kSlotsPerKey); }

// The first slot to probe of a table of count slots: the low half of the
// hash scaled to the count (a multiply, not a division), since the count is
// no power of two.
std::size_t FirstSlot(std::uint64_t hash, std::size_t count)
{
    return static_cast<std::size_t>(((hash & kNumberMask) * count) >> kTagShift);
}

std::size_t NextSlot(std::size_t slot, std::size_t count) { return slot + 1 == count ? 0 : slot + 1; }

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
    if (entryCount_ >= kEntryLimit) {
        // Far beyond what memory holds in practice; reported as memory would be.
        throw std::bad_alloc();
    }
    if (entryCount_ == entryPages_.size() * kEntryPageEntries) {
        ownEntries_.emplace_back(new Entry[kEntryPageEntries]);
        entryPages_.push_back(ownEntries_.back().get());
    }
    // Told while the previous key is still in the cache.
    ascending_ = ascending_ && (entryCount_ == 0 || CompareKeys(KeyOf(EntryAt(entryCount_ - 1)), key) < 0);
    const std::uint64_t offset = StoreKey(key);
    MutableEntry(entryCount_++) = Entry{start, offset, static_cast<std::uint32_t>(key.size()), lengthOrKind};
}

MemberIndex::Entry& MemberIndex::MutableEntry(std::size_t number)
{
    // Only a built index changes, and its entry pages are its own.
    return ownEntries_[number >> kEntryPageBits][number & (kEntryPageEntries - 1)];
}

const MemberIndex::Entry& MemberIndex::EntryAt(std::size_t position) const
{
    return entryPages_[position >> kEntryPageBits][position & (kEntryPageEntries - 1)];
}

// Zeroes what is left of the last page, so that a saved image holds no stray
// bytes, and moves the end to the next page boundary.
void MemberIndex::CloseUnitPage()
{
    const std::uint64_t pageEnd = unitPages_.size() * kUnitPageUnits;
    if (unitEnd_ < pageEnd) {
        // The last page is always a built one: nothing is added after Adopt.
        char16_t* last = const_cast<char16_t*>(unitPages_.back());
        std::fill(last + (unitEnd_ - (pageEnd - kUnitPageUnits)), last + kUnitPageUnits, u'\0');
    }
    unitEnd_ = pageEnd;
}

// Copies key into the unit pages and returns its offset, which stays valid
// until Clear. Pages are left uninitialised, so that only the units written
// are touched; a key that does not fit what is left of the last page starts
// a new one, or a run of whole pages of its own when it is longer than one.
std::uint64_t MemberIndex::StoreKey(std::u16string_view key)
{
    if (key.empty()) {
        return unitEnd_;
    }
    if (key.size() > unitPages_.size() * kUnitPageUnits - unitEnd_) {
        CloseUnitPage();
        const std::size_t pages = std::max<std::size_t>(1, (key.size() + kUnitPageUnits - 1) >> kUnitPageBits);
        ownUnits_.emplace_back(new char16_t[pages * kUnitPageUnits]);
        for (std::size_t page = 0; page < pages; ++page) {
            unitPages_.push_back(ownUnits_.back().get() + page * kUnitPageUnits);
        }
    }
    const std::uint64_t offset = unitEnd_;
    const std::uint64_t firstPage = offset >> kUnitPageBits;
    // Pages of one run are contiguous, so the key is copied in one piece.
    char16_t* at = const_cast<char16_t*>(unitPages_[firstPage]) + (offset & (kUnitPageUnits - 1));
    std::copy(key.begin(), key.end(), at);
    unitEnd_ += key.size();
    if (key.size() > kUnitPageUnits) {
        CloseUnitPage();
    }
    return offset;
}

void MemberIndex::Finish()
{
    // Archives are often written in key order with every key once: then the
    // entries already stand where they are to be.
    if (!ascending_) {
        // Gone before the hash table is made, so that the two never add up.
        std::vector<std::uint32_t> order = SortKeys();
        const std::size_t kept = DropReplaced(order);
        PutInKeyOrder(order, kept);
    }
    ShrinkLastPages();
    hashOnce_ = std::make_unique<std::once_flag>();
    finished_ = true;
}

void MemberIndex::Clear()
{
    std::vector<const char16_t*>().swap(unitPages_);
    std::vector<std::unique_ptr<char16_t[]>>().swap(ownUnits_);
    unitEnd_ = 0;
    std::vector<const Entry*>().swap(entryPages_);
    std::vector<std::unique_ptr<Entry[]>>().swap(ownEntries_);
    entryCount_ = 0;
    std::vector<std::uint64_t>().swap(ownSlots_);
    slots_ = nullptr;
    slotCount_ = 0;
    hashOnce_.reset();
    ascending_ = true;
    finished_ = false;
}

// The entry numbers ordered by key, and entries of one key by the order they
// were added in. A check costs far less than a sort, so it comes first.
std::vector<std::uint32_t> MemberIndex::SortKeys() const
{
    std::vector<std::uint32_t> order(entryCount_);
    std::iota(order.begin(), order.end(), 0U);
    const auto before = [this](std::uint32_t a, std::uint32_t b) {
        const int compared = CompareKeys(KeyOf(EntryAt(a)), KeyOf(EntryAt(b)));
        return compared < 0 || (compared == 0 && a < b);
    };
    if (!std::is_sorted(order.begin(), order.end(), before)) {
        std::sort(order.begin(), order.end(), before);
    }
    return order;
}

// Keeps one entry of each run of one key at the front of order and returns
// how many: the last member added, since only a later regular file replaces
// a member (a hard link that GNU tar writes for a file archived twice must
// not hide the file); the last entry added when the run holds no member.
// The numbers of the entries dropped follow, so that order stays a
// permutation of every entry number.
std::size_t MemberIndex::DropReplaced(std::vector<std::uint32_t>& order) const
{
    std::size_t kept = 0;
    std::vector<std::uint32_t> dropped;
    for (std::size_t first = 0; first < order.size();) {
        std::size_t end = first + 1;
        while (end < order.size() && SameKey(KeyOf(EntryAt(order[first])), KeyOf(EntryAt(order[end])))) {
            ++end;
        }
        std::size_t chosen = end - 1;
        for (std::size_t at = end; at-- > first;) {
            if ((EntryAt(order[at]).lengthOrKind & kOtherMark) == 0) {
                chosen = at;
                break;
            }
        }
        for (std::size_t at = first; at < end; ++at) {
            if (at != chosen) {
                dropped.push_back(order[at]);
            }
        }
        order[kept++] = order[chosen];
        first = end;
    }
    std::copy(dropped.begin(), dropped.end(), order.begin() + static_cast<std::ptrdiff_t>(kept));
    return kept;
}

// Moves the entries in place so that position i holds entry order[i], by
// following each cycle of the permutation once (order is spent doing so),
// then lets go of the pages past the kept entries: no second copy of the
// entries is ever made.
void MemberIndex::PutInKeyOrder(std::vector<std::uint32_t>& order, std::size_t kept)
{
    for (std::size_t first = 0; first < order.size(); ++first) {
        if (order[first] == first) {
            continue;
        }
        const Entry held = EntryAt(first);
        std::size_t to = first;
        for (;;) {
            const std::size_t from = order[to];
            order[to] = static_cast<std::uint32_t>(to);
            if (from == first) {
                MutableEntry(to) = held;
                break;
            }
            MutableEntry(to) = EntryAt(from);
            to = from;
        }
    }
    entryCount_ = kept;
    const std::size_t pages = (kept + kEntryPageEntries - 1) >> kEntryPageBits;
    entryPages_.resize(pages);
    ownEntries_.resize(pages);
}

// Gives the lists of pages, the last entry page and the last unit page
// exactly the room they use, so that no capacity is left unused: one copy of
// at most a page each.
void MemberIndex::ShrinkLastPages()
{
    // The lists of pages grew by doubling while entries were added.
    entryPages_.shrink_to_fit();
    ownEntries_.shrink_to_fit();
    unitPages_.shrink_to_fit();
    ownUnits_.shrink_to_fit();
    const std::size_t lastEntries = entryCount_ - (entryPages_.empty() ? 0 : (entryPages_.size() - 1) * kEntryPageEntries);
    if (!entryPages_.empty() && lastEntries < kEntryPageEntries) {
        std::unique_ptr<Entry[]> exact(new Entry[lastEntries]);
        std::copy(ownEntries_.back().get(), ownEntries_.back().get() + lastEntries, exact.get());
        ownEntries_.back() = std::move(exact);
        entryPages_.back() = ownEntries_.back().get();
    }
    const std::uint64_t lastStart = unitPages_.empty() ? 0 : (unitPages_.size() - 1) * kUnitPageUnits;
    // A page of a run that a long key took is part of one allocation and stays.
    if (!unitPages_.empty() && unitPages_.back() == ownUnits_.back().get() && unitEnd_ - lastStart < kUnitPageUnits) {
        const std::size_t used = static_cast<std::size_t>(unitEnd_ - lastStart);
        std::unique_ptr<char16_t[]> exact(new char16_t[std::max<std::size_t>(used, 1)]);
        std::copy(ownUnits_.back().get(), ownUnits_.back().get() + used, exact.get());
        ownUnits_.back() = std::move(exact);
        unitPages_.back() = ownUnits_.back().get();
    }
}

// Built by whichever thread asks first; the others wait for it.
void MemberIndex::EnsureHash() const
{
    if (hashOnce_) {
        std::call_once(*hashOnce_, [this] { BuildHash(); });
    }
}

std::uint64_t MemberIndex::SlotCount() const
{
    EnsureHash();
    return slotCount_;
}

// Keys are hashed kHashAhead positions before their slot is written, and
// that slot is fetched meanwhile: the table is larger than the caches, and
// waiting for each slot in turn was most of the time this takes.
void MemberIndex::BuildHash() const
{
    ownSlots_.assign(SlotsFor(entryCount_), kFreeSlot);
    const std::size_t count = ownSlots_.size();
    std::uint64_t ahead[kHashAhead];
    const auto hashAt = [this, count, &ahead](std::size_t position) {
        const std::uint64_t hash = hash_(KeyOf(EntryAt(position)));
        ahead[position % kHashAhead] = hash;
        __builtin_prefetch(&ownSlots_[FirstSlot(hash, count)], 1);
    };
    for (std::size_t position = 0; position < std::min(kHashAhead, entryCount_); ++position) {
        hashAt(position);
    }
    for (std::size_t position = 0; position < entryCount_; ++position) {
        const std::uint64_t hash = ahead[position % kHashAhead];
        if (position + kHashAhead < entryCount_) {
            hashAt(position + kHashAhead);
        }
        std::size_t slot = FirstSlot(hash, count);
        while (ownSlots_[slot] != kFreeSlot) {
            slot = NextSlot(slot, count);
        }
        ownSlots_[slot] = (hash >> kTagShift << kTagShift) | (std::uint64_t{position} + 1);
    }
    slots_ = ownSlots_.data();
    slotCount_ = count;
}

bool MemberIndex::CheckImage(const Image& image, KindCheck kinds, std::size_t& members) const
{
    members = 0;
    if (image.entryCount > kEntryLimit || image.slotCount != SlotsFor(static_cast<std::size_t>(image.entryCount))
        || (image.entryCount != 0 && image.entries == nullptr) || (image.unitCount != 0 && image.units == nullptr)
        || image.slots == nullptr) {
        return false;
    }
    std::u16string_view previous;
    for (std::uint64_t at = 0; at < image.entryCount; ++at) {
        const Entry& entry = image.entries[at];
        if (entry.keyLength > image.unitCount || entry.keyOffset > image.unitCount - entry.keyLength) {
            return false;
        }
        const bool member = (entry.lengthOrKind & kOtherMark) == 0;
        if (member ? entry.start > UINT64_MAX - entry.lengthOrKind
                   : entry.start != 0 || !kinds(entry.lengthOrKind & ~kOtherMark)) {
            return false;
        }
        members += member ? 1 : 0;
        const std::u16string_view key(image.units + entry.keyOffset, entry.keyLength);
        if (at != 0 && CompareKeys(previous, key) >= 0) {
            return false;
        }
        previous = key;
    }
    std::uint64_t used = 0;
    for (std::uint64_t slot = 0; slot < image.slotCount; ++slot) {
        const std::uint64_t value = image.slots[slot];
        if (value != kFreeSlot) {
            const std::uint64_t number = value & kNumberMask;
            if (number == 0 || number > image.entryCount) {
                return false;
            }
            ++used;
        }
    }
    return used == image.entryCount;
}

bool MemberIndex::Adopt(const Image& image, KindCheck kinds, std::size_t& members)
{
    Clear();
    if (!CheckImage(image, kinds, members)) {
        return false;
    }
    const std::size_t unitPages = static_cast<std::size_t>((image.unitCount + kUnitPageUnits - 1) >> kUnitPageBits);
    unitPages_.reserve(unitPages);
    for (std::size_t page = 0; page < unitPages; ++page) {
        unitPages_.push_back(image.units + page * kUnitPageUnits);
    }
    unitEnd_ = image.unitCount;
    entryCount_ = static_cast<std::size_t>(image.entryCount);
    const std::size_t entryPages = (entryCount_ + kEntryPageEntries - 1) >> kEntryPageBits;
    entryPages_.reserve(entryPages);
    for (std::size_t page = 0; page < entryPages; ++page) {
        entryPages_.push_back(image.entries + page * kEntryPageEntries);
    }
    slots_ = image.slots;
    slotCount_ = static_cast<std::size_t>(image.slotCount);
    finished_ = true;
    return true;
}

std::optional<MemberIndex::Value> MemberIndex::Find(std::u16string_view key) const
{
    const std::optional<std::size_t> position = PositionOf(key);
    if (!position) {
        return std::nullopt;
    }
    return ValueOf(EntryAt(*position));
}

std::optional<std::size_t> MemberIndex::PositionOf(std::u16string_view key) const
{
    if (!finished_) {
        return std::nullopt;
    }
    EnsureHash();
    const std::uint64_t hash = hash_(key);
    const std::uint64_t tag = hash >> kTagShift;
    for (std::size_t slot = FirstSlot(hash, slotCount_);; slot = NextSlot(slot, slotCount_)) {
        const std::uint64_t value = slots_[slot];
        if (value == kFreeSlot) {
            return std::nullopt;
        }
        if (value >> kTagShift == tag) {
            const std::size_t position = static_cast<std::size_t>((value & kNumberMask) - 1);
            if (SameKey(KeyOf(EntryAt(position)), key)) {
                return position;
            }
        }
    }
}

std::size_t MemberIndex::LowerBound(std::u16string_view key) const { return LowerBoundIn(0, Size(), key); }

// Probes at growing distances past below until a key not below key (or the
// end), then halves the last gap.
std::size_t MemberIndex::LowerBoundAfter(std::size_t below, std::u16string_view key) const
{
    std::size_t low = below + 1;
    std::size_t high = low;
    for (std::size_t step = 1; high < Size() && CompareKeys(KeyOf(EntryAt(high)), key) < 0; step *= 2) {
        low = high + 1;
        high = low + step;
    }
    return LowerBoundIn(low, std::min(high, Size()), key);
}

// The first position from low on whose key is not below key, when every key
// before low is below it and the key at high (if any) is not.
std::size_t MemberIndex::LowerBoundIn(std::size_t low, std::size_t high, std::u16string_view key) const
{
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (CompareKeys(KeyOf(EntryAt(middle)), key) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

std::u16string_view MemberIndex::KeyAt(std::size_t position) const { return KeyOf(EntryAt(position)); }

bool MemberIndex::IsMemberAt(std::size_t position) const
{
    return (EntryAt(position).lengthOrKind & kOtherMark) == 0;
}

MemberIndex::Value MemberIndex::ValueOf(const Entry& entry)
{
    if ((entry.lengthOrKind & kOtherMark) != 0) {
        return Value{false, entry.lengthOrKind & ~kOtherMark, 0, 0};
    }
    return Value{true, 0, entry.start, entry.start + entry.lengthOrKind};
}

}  // namespace kestrel::tar
