#include "JsonParser.hpp"

#include <cppmicroservices/AnyMap.h>

#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

using cppmicroservices::Any;
using cppmicroservices::any_cast;
using cppmicroservices::AnyMap;
using cppmicroservices::AnyVector;
using cppmicroservices::loader::JsonParser;

namespace {

Any parsed(const std::string& text)
{
    Any value;
    std::string error;
    EXPECT_TRUE(JsonParser::parse(text, value, error)) << text << ": " << error;
    return value;
}

std::string refusal(const std::string& text)
{
    Any value;
    std::string error;
    EXPECT_FALSE(JsonParser::parse(text, value, error)) << text;
    EXPECT_TRUE(value.Empty()) << text;
    return error;
}

TEST(JsonParser, ReadsEveryKindOfValueAsItsType)
{
    const Any value = parsed(" {\"a\":true,\"b\" : false,\"c\":null,\"d\":1,\"e\":-5e-1,\"f\":1.2E3,"
                             "\"g\":[\"x\",{\"h\":{}}],\"i\":[],\"j\":\"q\\\"\\\\\\/\\b\\f\\n\\r\\t\","
                             "\"k\":\"\\u00e9\\ud83d\\ude00\"}\n");
    const auto& object = any_cast<AnyMap>(value);
    EXPECT_EQ(any_cast<bool>(object.at("a")), true);
    EXPECT_EQ(any_cast<bool>(object.at("b")), false);
    EXPECT_TRUE(object.at("c").Empty());
    EXPECT_EQ(any_cast<int>(object.at("d")), 1);
    EXPECT_EQ(any_cast<double>(object.at("e")), -0.5);
    EXPECT_EQ(any_cast<double>(object.at("f")), 1200.0);
    const auto& g = any_cast<AnyVector>(object.at("g"));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(any_cast<std::string>(g[0]), "x");
    EXPECT_TRUE(any_cast<AnyMap>(any_cast<AnyMap>(g[1]).at("h")).empty());
    EXPECT_TRUE(any_cast<AnyVector>(object.at("i")).empty());
    EXPECT_EQ(any_cast<std::string>(object.at("j")), "q\"\\/\b\f\n\r\t");
    EXPECT_EQ(any_cast<std::string>(object.at("k")), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_THROW(any_cast<std::string>(object.at("d")), cppmicroservices::BadAnyCastException);
}

TEST(JsonParser, PrintsWhatItReadBackAsJson)
{
    const std::string text = "{\"a\":[1,2.5,\"x\",null,true],\"b\":{\"c\":{}}}";
    EXPECT_EQ(parsed(text).ToJSON(), text);
}

TEST(JsonParser, RefusesWhatIsNotJsonAndNamesTheOffset)
{
    const char* const cases[] = {
        "",       "{",        "{\"a\"}",   "{\"a\":1,}", "[1,]",   "[1 2]",  "01",     "+1",      "1.",
        ".5",     "1e",       "0x10",      "tru",        "nul",    "\"abc",  "\"\\x\"", "\"\\u12\"", "\"a\nb\"",
        "{} {}",  "{1:2}",    "'a'",       "NaN",        "[1]//c", "/*c*/1",
    };
    for (const char* text : cases) {
        EXPECT_NE(refusal(text).find("offset"), std::string::npos) << text;
    }
}

struct BoundaryCase {
    const char* text;
    bool accepted;
};

// Each limit of the reader with a row exactly on it and one just past it.
TEST(JsonParser, LimitsHoldExactlyAtTheirBoundaries)
{
    const BoundaryCase cases[] = {
        {"\"\\ud7ff\"", true},       // last code unit below the surrogates
        {"\"\\ud800\"", false},      // high surrogate alone
        {"\"\\ud800x\"", false},     // high surrogate followed by no escape
        {"\"\\ud800\\u0041\"", false},  // high surrogate followed by no low one
        {"\"\\ud800\\udc00\"", true},   // first pair
        {"\"\\udbff\\udfff\"", true},   // last pair
        {"\"\\udbff\\ue000\"", false},  // one past the last low surrogate
        {"\"\\udc00\"", false},      // low surrogate alone
        {"\"\\udfff\"", false},
        {"\"\\ue000\"", true},       // first code unit above the surrogates
        {"2147483647", true},        // int's largest
        {"2147483648", false},
        {"-2147483648", true},       // int's smallest
        {"-2147483649", false},
        {"99999999999999999999", false},  // too long for 64 bits as well
        {"1.7976931348623157e308", true},  // largest finite double
        {"1.7976931348623159e308", false},  // rounds past it
        {"-1.7976931348623157e308", true},
        {"-1.7976931348623159e308", false},
        {"1e308", true},
        {"1e309", false},
    };
    for (const BoundaryCase& c : cases) {
        Any value;
        std::string error;
        EXPECT_EQ(JsonParser::parse(c.text, value, error), c.accepted) << c.text << ": " << error;
    }
}

TEST(JsonParser, RefusesADuplicateKeyInOneObjectOnly)
{
    EXPECT_NE(refusal("{\"a\":1,\"b\":2,\"a\":3}").find("duplicate key \"a\""), std::string::npos);
    EXPECT_NE(refusal("{\"o\":{\"k\":1,\"k\":1}}").find("duplicate key \"k\""), std::string::npos);
    parsed("{\"a\":{\"a\":1},\"b\":{\"a\":2},\"c\":[{\"a\":1},{\"a\":2}]}");
}

// Keys are checked against the object's map as they come, so an object of
// tens of thousands of keys costs no more than its size.
TEST(JsonParser, KeepsEveryKeyOfALargeObject)
{
    constexpr std::size_t kKeys = JsonParser::kMaxValues - 1;
    std::string text = "{";
    for (std::size_t i = 0; i < kKeys; ++i) {
        text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":null";
    }
    text += "}";
    EXPECT_EQ(any_cast<AnyMap>(parsed(text)).size(), kKeys);
}

TEST(JsonParser, RefusesNestingBeyondItsLimit)
{
    const std::string allowed = std::string(JsonParser::kMaxDepth, '[') + std::string(JsonParser::kMaxDepth, ']');
    const std::string deep = "[" + allowed + "]";
    parsed(allowed);
    EXPECT_NE(refusal(deep).find("nesting deeper"), std::string::npos);
}

// Every value counts, containers included: an array of n - 1 zeros holds n.
TEST(JsonParser, RefusesAManifestThatExpandsToMoreValuesThanItsLimit)
{
    const auto arrayOfValues = [](std::size_t values) {
        std::string text = "[";
        for (std::size_t i = 1; i < values; ++i) {
            text += i == 1 ? "0" : ",0";
        }
        return text + "]";
    };
    EXPECT_EQ(any_cast<AnyVector>(parsed(arrayOfValues(JsonParser::kMaxValues))).size(), JsonParser::kMaxValues - 1);
    EXPECT_NE(refusal(arrayOfValues(JsonParser::kMaxValues + 1)).find("values"), std::string::npos);
}

// A decimal comma in the process locale, in C and C++ alike, while it lives.
class CommaDecimalLocale {
public:
    CommaDecimalLocale()
        : savedC_(std::setlocale(LC_ALL, nullptr)),
          savedCpp_(std::locale::global(std::locale(std::locale::classic(), new CommaPunct)))
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "de_DE@euro"}) {
            if (std::setlocale(LC_ALL, name) != nullptr && *std::localeconv()->decimal_point == ',') {
                cLocale_ = name;
                break;
            }
        }
    }
    ~CommaDecimalLocale()
    {
        std::setlocale(LC_ALL, savedC_.c_str());
        std::locale::global(savedCpp_);
    }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    // The C locale that was taken, empty when the machine has none with a comma.
    const std::string& cLocale() const { return cLocale_; }

private:
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };

    std::string savedC_;
    std::locale savedCpp_;
    std::string cLocale_;
};

TEST(JsonParser, NumbersReadAndPrintWithAPointUnderACommaDecimalLocale)
{
    KESTREL_SKIP_ON_WINDOWS("The POSIX locale names");
    const CommaDecimalLocale comma;
    RecordProperty("c_locale", comma.cLocale().empty() ? "none available" : comma.cLocale());
    const Any value = parsed("{\"x\":1.5,\"y\":[0.25,-2e-3]}");
    EXPECT_EQ(any_cast<double>(any_cast<AnyMap>(value).at("x")), 1.5);
    EXPECT_EQ(value.ToJSON(), "{\"x\":1.5,\"y\":[0.25,-0.002]}");
}

}  // namespace
