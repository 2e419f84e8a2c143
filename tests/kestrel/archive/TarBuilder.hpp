#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kestrel::testing {

constexpr std::size_t kTarBlock = 512;

// Field offsets of the header layout, written out here on their own so that
// the tests do not take the reader's word for them.
constexpr std::size_t kNameAt = 0;
constexpr std::size_t kSizeAt = 124;
constexpr std::size_t kSizeWidth = 12;
constexpr std::size_t kChecksumAt = 148;
constexpr std::size_t kChecksumWidth = 8;
constexpr std::size_t kTypeAt = 156;
constexpr std::size_t kMagicAt = 257;
constexpr std::size_t kPrefixAt = 345;

// A size field of eleven octal digits and a NUL, as tar writes it.
inline std::string OctalSize(std::uint64_t size)
{
    char text[kSizeWidth + 1];
    std::snprintf(text, sizeof text, "%011llo", static_cast<unsigned long long>(size));
    return std::string(text, kSizeWidth);
}

// A GNU base-256 size field: marker byte, then the value big-endian.
inline std::string Base256Size(std::uint64_t size)
{
    std::string field(kSizeWidth, '\0');
    field[0] = static_cast<char>(0x80);
    for (std::size_t at = kSizeWidth - 1; at > 0 && size != 0; --at, size >>= 8) {
        field[at] = static_cast<char>(size & 0xff);
    }
    return field;
}

// One pax record, "<length> <keyword>=<value>\n", its length counting itself.
inline std::string PaxRecord(std::string_view keyword, std::string_view value)
{
    const std::size_t body = 1 + keyword.size() + 1 + value.size() + 1;
    std::size_t length = body + 1;
    while (std::to_string(length).size() + body != length) {
        ++length;
    }
    return std::to_string(length) + " " + std::string(keyword) + "=" + std::string(value) + "\n";
}

// One 512-byte header block, filled field by field; bytes that no setter
// touches stay NUL. The checksum is written as tar writes it: the unsigned sum
// of the bytes, or the signed sum that some old writers made.
class TarHeaderBlock {
public:
    TarHeaderBlock(std::string_view name, char type, std::string_view sizeField)
    {
        Put(kNameAt, name);
        Put(kTypeAt, std::string_view(&type, 1));
        Put(kSizeAt, sizeField);
    }

    // Any bytes at any offset: for the malformed cases.
    TarHeaderBlock& Put(std::size_t offset, std::string_view bytes)
    {
        bytes_.replace(offset, bytes.size(), bytes.data(), bytes.size());
        return *this;
    }
    TarHeaderBlock& UstarMagic() { return Put(kMagicAt, std::string_view("ustar\0" "00", 8)); }
    TarHeaderBlock& GnuMagic() { return Put(kMagicAt, std::string_view("ustar  \0", 8)); }
    TarHeaderBlock& Prefix(std::string_view prefix) { return Put(kPrefixAt, prefix); }
    TarHeaderBlock& SignedChecksum()
    {
        signedSum_ = true;
        return *this;
    }

    std::string Bytes() const
    {
        std::string block = bytes_;
        block.replace(kChecksumAt, kChecksumWidth, kChecksumWidth, ' ');
        long sum = 0;
        for (char c : block) {
            sum += signedSum_ ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
        }
        char text[kChecksumWidth];
        std::snprintf(text, sizeof text, "%06lo", static_cast<unsigned long>(sum));
        block.replace(kChecksumAt, 7, text, 7);
        return block;
    }

private:
    std::string bytes_ = std::string(kTarBlock, '\0');
    bool signedSum_ = false;
};

// An archive assembled block by block.
class TarBuilder {
public:
    // A header and its data, padded with padByte to whole blocks.
    TarBuilder& Entry(const TarHeaderBlock& header, std::string_view data, char padByte = '\0')
    {
        bytes_ += header.Bytes();
        bytes_ += data;
        bytes_.append((kTarBlock - data.size() % kTarBlock) % kTarBlock, padByte);
        return *this;
    }
    // A regular member with an octal size matching its content.
    TarBuilder& Member(std::string_view name, std::string_view content)
    {
        return Entry(TarHeaderBlock(name, '0', OctalSize(content.size())), content);
    }
    TarBuilder& Raw(std::string_view bytes)
    {
        bytes_ += bytes;
        return *this;
    }
    // The two zero blocks that end an archive.
    TarBuilder& End() { return Raw(std::string(2 * kTarBlock, '\0')); }

    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace kestrel::testing
