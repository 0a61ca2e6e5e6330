/*
 * Feeds MQTTWolClient::ParseResponse a table of response texts and checks its result, the state it
 * writes and what it logs. An accepted text must give 1 for "on" or 0 for "off" and log nothing; a
 * rejected one must leave the state alone and log exactly one warning. No client or broker is
 * needed, as the method is called on the class itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "OrvaneSDK.h"
#include "mqtt/MQTTWolClient.h"
#include "support/LogCapture.h"

namespace {

using testing_support::LogCapture;
using testing_support::LogLine;

// One row of the table. Only one of state and warning is read, depending on accepted, so an
// accepted row can leave warning null.
struct ResponseCase {
    const char* name;
    std::string content;
    bool accepted;
    int state;            // when accepted
    const char* warning;  // the one level-2 line when rejected
};

// The warning tells how far a text got: not parsed, "data" absent or null, "wake_on_lan" not a
// string, or a string other than the two exact words. So {"data":"on"} passes the data check and
// fails at the next one, while a top level array already fails at "data". The deeply nested rows
// must end in an ordinary rejection, not exhaust the stack, whereas brackets inside a comment do
// not count as nesting: 5000 of them before a CR still leave the object after it accepted as 1.
const ResponseCase kCases[] = {
    {"on", R"({"data":{"wake_on_lan":"on"}})", true, 1, nullptr},
    {"off", R"({"data":{"wake_on_lan":"off"}})", true, 0, nullptr},
    {"other members ignored",
     R"({"code":200,"traceId":"x","data":{"wake_on_lan":"on","extra":[1,2]}})", true, 1, nullptr},
    {"comments allowed", "{/* c */ \"data\": {\"wake_on_lan\": \"off\"} // end\n}", true, 0,
     nullptr},
    {"empty text", "", false, 0, "Parse json faield"},
    {"not json", "wake_on_lan=on", false, 0, "Parse json faield"},
    {"truncated", R"({"data":{"wake_on_lan":"on")", false, 0, "Parse json faield"},
    {"data missing", R"({"wake_on_lan":"on"})", false, 0, "Json data error"},
    {"data null", R"({"data":null})", false, 0, "Json data error"},
    {"wake_on_lan missing", R"({"data":{}})", false, 0, "Json wake on lan error"},
    {"wake_on_lan null", R"({"data":{"wake_on_lan":null}})", false, 0, "Json wake on lan error"},
    {"wake_on_lan a number", R"({"data":{"wake_on_lan":1}})", false, 0, "Json wake on lan error"},
    {"wake_on_lan a boolean", R"({"data":{"wake_on_lan":true}})", false, 0,
     "Json wake on lan error"},
    {"upper case", R"({"data":{"wake_on_lan":"ON"}})", false, 0, "Json wake on lan value error"},
    {"padded", R"({"data":{"wake_on_lan":"on "}})", false, 0, "Json wake on lan value error"},
    {"top level array", R"([{"data":{"wake_on_lan":"on"}}])", false, 0, "Json data error"},
    {"top level string", R"("on")", false, 0, "Json data error"},
    {"top level number", "1", false, 0, "Json data error"},
    {"top level null", "null", false, 0, "Json data error"},
    {"data an array", R"({"data":["wake_on_lan"]})", false, 0, "Json wake on lan error"},
    {"data a string", R"({"data":"on"})", false, 0, "Json wake on lan error"},
    {"data a number", R"({"data":1})", false, 0, "Json wake on lan error"},
    {"nested too deep", std::string(5000, '['), false, 0, "Parse json faield"},
    // The reader ends a "//" comment at either line end, and a "/*" one at the first "*/".
    {"nesting after a comment ended by CR", "//\r" + std::string(5000, '['), false, 0,
     "Parse json faield"},
    {"nesting after a comment ended by CR LF", "// x\r\n" + std::string(5000, '['), false, 0,
     "Parse json faield"},
    {"nesting after a block comment", "/* [ */" + std::string(5000, '{'), false, 0,
     "Parse json faield"},
    {"nesting inside a comment only",
     "//" + std::string(5000, '[') + "\r" + R"({"data":{"wake_on_lan":"on"}})", true, 1, nullptr},
    {"data nested too deep", R"({"data":{"wake_on_lan":"on","x":)" + std::string(2000, '{') + "}",
     false, 0, "Parse json faield"},
};

TEST(ParseResponseTest, AcceptsOnlyAStringOnOrOffUnderData) {
    for (const ResponseCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, so the line count below covers this row alone.
        LogCapture log;
        // 7 is neither 0 nor 1, so it shows whether ParseResponse wrote to the state at all.
        int state = 7;
        EXPECT_EQ(c.accepted, MQTTWolClient::ParseResponse(c.content, state));
        const std::vector<LogLine> lines = log.Lines();
        if (c.accepted) {
            EXPECT_EQ(c.state, state);
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // A rejected text must not touch the caller's variable, not even to set it to 0, which
        // would read as "off".
        EXPECT_EQ(7, state);
        // Fatal because element 0 is read next. It leaves the whole test, so the rows after a
        // failing one are not run.
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(c.warning, lines[0].message);
        EXPECT_EQ(LogLevel::Warning, lines[0].level);
        EXPECT_EQ("MQTTWolClient.cpp", lines[0].file);
        EXPECT_EQ("MQTTWolClient::ParseResponse", lines[0].function);
    }
}

}  // namespace
