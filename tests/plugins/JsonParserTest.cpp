/*
 * Checks the JSON parser on accepted documents, refused ones and the nesting limit. Accepted input
 * is mostly compared in flattened form, as a map from dotted paths to text, while member order and
 * lookup are checked on the value itself.
 */
#include "JsonParser.hpp"

#include <gtest/gtest.h>

#include <map>

using cppmicroservices::loader::JsonParser;
using cppmicroservices::loader::JsonValue;

namespace {

// Array elements appear under their index, so {"g":["x"]} yields g.0 with the text x. The check is
// non-fatal because GoogleTest's fatal assertions cannot be used in a function that returns a
// value.
std::map<std::string, std::string> flattened(const std::string& text)
{
    JsonValue value;
    std::string error;
    EXPECT_TRUE(JsonParser::parse(text, value, error)) << text << ": " << error;
    std::map<std::string, std::string> out;
    value.flatten("", out);
    return out;
}

TEST(JsonParser, ReadsEveryKindOfValue)
{
    const std::map<std::string, std::string> expected = {
        {"a", "true"}, {"b", "false"}, {"c", "null"}, {"d", "1"}, {"e", "-0.5"}, {"f", "1200"},
        {"g.0", "x"}, {"g.1.h", "{}"}, {"i", "[]"}, {"j", "q\"\\/\b\f\n\r\t"}, {"k", "\xC3\xA9\xF0\x9F\x98\x80"},
    };
    EXPECT_EQ(flattened(" {\"a\":true,\"b\" : false,\"c\":null,\"d\":1,\"e\":-5e-1,\"f\":1.2E3,"
                        "\"g\":[\"x\",{\"h\":{}}],\"i\":[],\"j\":\"q\\\"\\\\\\/\\b\\f\\n\\r\\t\","
                        "\"k\":\"\\u00e9\\ud83d\\ude00\"}\n"),
              expected);
}

TEST(JsonParser, KeepsObjectMembersInDocumentOrder)
{
    JsonValue value;
    std::string error;
    ASSERT_TRUE(JsonParser::parse("{\"b\":1,\"a\":2}", value, error));
    ASSERT_EQ(value.members().size(), 2u);
    EXPECT_EQ(value.members()[0].first, "b");
    EXPECT_EQ(value.find("a")->number(), 2);
    EXPECT_EQ(value.find("z"), nullptr);
}

TEST(JsonParser, RefusesWhatIsNotJson)
{
    const char* const cases[] = {
        "",          "{",         "{\"a\"}",      "{\"a\":1,}",  "[1,]",       "[1 2]",     "01",
        "+1",        "1.",        ".5",           "1e",          "0x10",       "tru",       "nul",
        "\"abc",     "\"\\x\"",   "\"\\u12\"",    "\"\\ud800\"", "\"\\udc00\"", "\"a\nb\"",  "{} {}",
        "{\"a\":1,\"a\":2}",      "{1:2}",        "'a'",         "NaN",
    };
    for (const char* text : cases) {
        JsonValue value;
        std::string error;
        EXPECT_FALSE(JsonParser::parse(text, value, error)) << text;
        EXPECT_NE(error.find("offset"), std::string::npos) << text;
    }
}

TEST(JsonParser, RefusesNestingBeyondItsLimit)
{
    // Both strings are balanced, so depth is the sole reason to refuse the first: kMaxDepth levels
    // pass and one more fails.
    const std::string deep = std::string(JsonParser::kMaxDepth + 1, '[') + std::string(JsonParser::kMaxDepth + 1, ']');
    const std::string allowed = std::string(JsonParser::kMaxDepth, '[') + std::string(JsonParser::kMaxDepth, ']');
    JsonValue value;
    std::string error;
    EXPECT_FALSE(JsonParser::parse(deep, value, error));
    EXPECT_TRUE(JsonParser::parse(allowed, value, error)) << error;
}

}  // namespace
