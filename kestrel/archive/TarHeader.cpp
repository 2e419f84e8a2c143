#include <kestrel/archive/TarField.hpp>
#include <kestrel/archive/TarHeader.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrel::tar {

namespace {

// The checksum field is read as octal over its whole width; writers end it
// with a NUL, a space or both.
constexpr std::size_t kChecksumBudget = kChecksumField.width;

}  // namespace

// The sum of the block's bytes taken as unsigned; this is the scan's cost per
// header, so it is kept cheap. With SSE2 (every x86-64 processor) 16 bytes
// are summed by one instruction; otherwise eight bytes at a time, in four
// 16-bit lanes that cannot overflow over one block (64 words of at most
// 2 * 255 per lane).
std::uint32_t TarHeader::UnsignedSum() const
{
    static_assert(kBlockSize % sizeof(std::uint64_t) == 0);
#if defined(__SSE2__)
    constexpr std::size_t kVectorBytes = sizeof(__m128i);
    static_assert(kBlockSize % kVectorBytes == 0);
    // Each sum of absolute differences against zero gives two 64-bit sums of eight bytes.
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (std::size_t at = 0; at < kBlockSize; at += kVectorBytes) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_ + at));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
    }
    const __m128i high = _mm_unpackhi_epi64(sums, sums);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(sums, high)));
#else
    constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFULL;
    constexpr std::uint64_t kEvenLanes = 0x0000FFFF0000FFFFULL;
    constexpr std::uint64_t kLowHalf = 0xFFFFFFFFULL;
    constexpr unsigned kByteBits = 8;
    constexpr unsigned kLaneBits = 16;
    constexpr unsigned kHalfBits = 32;
    std::uint64_t lanes = 0;
    for (std::size_t at = 0; at < kBlockSize; at += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes_ + at, sizeof word);
        lanes += (word & kEvenBytes) + ((word >> kByteBits) & kEvenBytes);
    }
    // The four lanes added in 32 bits, since their sum may reach 130 560.
    const std::uint64_t pairs = (lanes & kEvenLanes) + ((lanes >> kLaneBits) & kEvenLanes);
    return static_cast<std::uint32_t>((pairs & kLowHalf) + (pairs >> kHalfBits));
#endif
}

// How many of count bytes from offset have their high bit set.
std::int64_t TarHeader::HighBytes(std::size_t offset, std::size_t count) const
{
    constexpr unsigned kHighBit = 7;
    std::int64_t high = 0;
    for (std::size_t at = offset; at < offset + count; ++at) {
        high += static_cast<unsigned char>(bytes_[at]) >> kHighBit;
    }
    return high;
}

TarHeader::Check TarHeader::Verify() const
{
    const std::uint32_t blockSum = UnsignedSum();
    if (blockSum == 0) {
        return Check::Zero;
    }
    const std::int64_t stored = ParseOctal(Field(kChecksumField), kChecksumBudget);
    if (stored == kRejectedSize) {
        return Check::Damaged;
    }
    std::int64_t fieldSum = 0;
    for (std::size_t at = kChecksumField.offset; at < kChecksumField.offset + kChecksumField.width; ++at) {
        fieldSum += static_cast<unsigned char>(bytes_[at]);
    }
    const std::int64_t sum = std::int64_t{blockSum} - fieldSum + ' ' * std::int64_t{kChecksumField.width};
    if (stored == sum) {
        return Check::Sound;
    }
    // The signed sum is smaller by 256 for every byte of 0x80 or more outside the field.
    constexpr std::int64_t kSignedOffset = 256;
    const std::int64_t high = HighBytes(0, kBlockSize) - HighBytes(kChecksumField.offset, kChecksumField.width);
    return stored == sum - kSignedOffset * high ? Check::Sound : Check::Damaged;
}

std::int64_t TarHeader::Size() const
{
    static_assert(kSizeField.width - 1 <= kMaxOctalDigits, "the octal size must not overflow");
    return ParseSizeField(Field(kSizeField), kSizeField.width);
}

std::int64_t TarHeader::Number(std::size_t offset) const
{
    return ParseSizeField(bytes_ + offset, kSparseNumberWidth);
}

std::string_view TarHeader::Name() const
{
    return std::string_view(Field(kNameField), FieldLength(Field(kNameField), kNameField.width));
}

bool TarHeader::HasUstarMagic() const
{
    return std::equal(kUstarMagic, kUstarMagic + kMagicField.width, Field(kMagicField));
}

bool TarHeader::JoinPrefix(std::string& joined) const
{
    if (!HasUstarMagic()) {
        return false;
    }
    const std::size_t prefixLength = FieldLength(Field(kPrefixField), kPrefixField.width);
    if (prefixLength == 0) {
        return false;
    }
    joined.assign(Field(kPrefixField), prefixLength);
    joined += '/';
    joined += Name();
    return true;
}

}  // namespace kestrel::tar
