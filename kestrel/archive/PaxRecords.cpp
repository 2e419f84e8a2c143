#include <kestrel/archive/PaxRecords.hpp>
#include <kestrel/archive/TarField.hpp>

namespace kestrel::tar {

namespace {

constexpr std::string_view kPathKeyword = "path";
constexpr std::string_view kSizeKeyword = "size";

// Splits one record off the front of data. Returns false, leaving data
// alone, when the record is malformed or runs past the data.
bool NextRecord(std::string_view& data, std::string_view& keyword, std::string_view& value)
{
    const std::size_t space = data.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    const std::int64_t length = ParseDecimal(data.data(), space);
    if (length == kRejectedSize || static_cast<std::uint64_t>(length) > data.size()
        || static_cast<std::size_t>(length) <= space + 1) {
        return false;
    }
    const std::string_view record = data.substr(0, static_cast<std::size_t>(length));
    if (record.back() != '\n') {
        return false;
    }
    const std::string_view body = record.substr(space + 1, record.size() - space - 2);
    const std::size_t equals = body.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    keyword = body.substr(0, equals);
    value = body.substr(equals + 1);
    data.remove_prefix(record.size());
    return true;
}

}  // namespace

void ApplyPaxRecords(std::string_view data, EntryOverrides& overrides)
{
    std::string_view keyword;
    std::string_view value;
    while (!data.empty() && NextRecord(data, keyword, value)) {
        if (keyword == kPathKeyword) {
            overrides.name.assign(value);
            overrides.hasName = true;
        } else if (keyword == kSizeKeyword) {
            overrides.size = ParseDecimal(value.data(), value.size());
            overrides.hasSize = true;
        }
    }
}

}  // namespace kestrel::tar
