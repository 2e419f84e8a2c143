#include <kestrel/archive/TarField.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

using kestrel::tar::kMaxOctalDigits;
using kestrel::tar::kRejectedSize;
using kestrel::tar::ParseOctal;

namespace {

// The octal field's rule a digit at a time, as the tar format states it.
std::int64_t OctalByDigits(const std::string& field, std::size_t budget)
{
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t at = 0;
    while (at < budget && space(field[at])) {
        ++at;
    }
    if (at == budget) {
        return kRejectedSize;
    }
    std::int64_t value = 0;
    for (; at < budget && field[at] >= '0' && field[at] <= '7'; ++at) {
        value = value * 8 + (field[at] - '0');
    }
    return at == budget || field[at] == '\0' || space(field[at]) ? value : kRejectedSize;
}

// Fields as headers hold them (leading blanks, up to the whole budget of
// digits, then a NUL, a space or anything) and random bytes, at every budget.
TEST(TarField, OctalFieldsReadAsDigitByDigit)
{
    const std::string bytes = std::string("0123456777\0 \t\n\r\v\f89x/\x80\xF8\x30\x37", 26);
    std::mt19937 random(20240601);
    for (std::size_t budget = 1; budget <= kMaxOctalDigits; ++budget) {
        for (int round = 0; round < 4000; ++round) {
            std::string field(kMaxOctalDigits + 1, '\0');
            const std::size_t blanks = round % 3 == 0 ? random() % 3 : 0;
            const std::size_t digits = random() % (budget + 1);
            for (std::size_t at = 0; at < field.size(); ++at) {
                if (round % 4 == 3) {
                    field[at] = bytes[random() % bytes.size()];
                } else if (at < blanks) {
                    field[at] = ' ';
                } else if (at < blanks + digits) {
                    field[at] = static_cast<char>('0' + random() % 8);
                } else {
                    field[at] = bytes[random() % bytes.size()];
                }
            }
            ASSERT_EQ(ParseOctal(field.data(), budget), OctalByDigits(field, budget))
                << "budget " << budget << ", field \"" << field.substr(0, budget) << "\"";
        }
    }
    EXPECT_EQ(ParseOctal("77777777777", 11), 077777777777);
    EXPECT_EQ(ParseOctal("777777777777777777777", 21), 0777777777777777777777);
    EXPECT_EQ(ParseOctal("00000001234", 11), 01234);
}

}  // namespace
