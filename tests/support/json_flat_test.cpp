// The tests' JSON reader: what it makes of a document, and what it refuses as not exactly one.
#include <gtest/gtest.h>

#include "support/json_flat.h"

namespace {

TEST(FlattenJson, GivesEachValueItsPathAndItsTextAsPythonWritesIt)
{
    std::map<std::string, std::string> values;
    ASSERT_TRUE(FlattenJson(" {\"a\":{\"b\":[1,-2.5e3,{\"c\":null}]},\"s\":\"q\\\"\\\\\\t\\u00b0\\ud83d\\ude00/\\/\","
                            "\"e\":[],\"o\":{},\"t\":true}\r\n",
                            values));
    const std::map<std::string, std::string> expected = {
        {"a.b[0]", "1"},  {"a.b[1]", "-2.5e3"}, {"a.b[2].c", "null"},
        {"s", "\"q\\\"\\\\\\t\xC2\xB0\xF0\x9F\x98\x80//\""}, {"t", "true"},
    };
    EXPECT_EQ(values, expected);
}

TEST(FlattenJson, RefusesWhatIsNotExactlyOneDocument)
{
    // Some of these, such as {"a":1,}, store a value before the error is met, so the check for an
    // empty map also covers the clearing after a failure.
    for (const char* text : {"", "{} {}", "{\"a\":1", "{\"a\":1,}", "[1 2]", "{a:1}", "{\"a\":01}", "{\"a\":1.}",
                             "{\"a\":tru}", "{\"a\":\"x\ty\"}", "{\"a\":\"\xFF\"}", "{\"a\":\"\\x\"}", "\"\\u00zz\"", "\"open"}) {
        std::map<std::string, std::string> values;
        std::string why;
        EXPECT_FALSE(FlattenJson(text, values, &why)) << text;
        EXPECT_FALSE(why.empty()) << text;
        EXPECT_TRUE(values.empty()) << text;
    }
}

}  // namespace
