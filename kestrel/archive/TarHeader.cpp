#include <kestrel/archive/TarField.hpp>
#include <kestrel/archive/TarHeader.hpp>

#include <algorithm>

namespace kestrel::tar {

std::int64_t TarHeader::Size() const
{
    static_assert(kSizeField.width - 1 <= kMaxOctalDigits, "the octal size must not overflow");
    return ParseSizeField(Field(kSizeField), kSizeField.width);
}

const char* TarHeader::PlainName()
{
    bytes_[kNameField.offset + kPlainNameLength] = '\0';
    return Field(kNameField);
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
    joined.append(Field(kNameField), FieldLength(Field(kNameField), kNameField.width));
    return true;
}

}  // namespace kestrel::tar
