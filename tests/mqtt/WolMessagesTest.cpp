/*
 * Checks the exact text of Wake-on-LAN requests and the form of the trace ids. The trace id tests
 * call GenerateTraceId first with os::System overridden by a stub, so that the whole string is
 * known, then fifty times without it. The request tests parse each built text back to JSON, check
 * its members, and render the parsed value again to compare it with the original text, so layout
 * counts as well as content.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "mqtt/WolMessages.h"
#include "mqtt/WolText.h"
#include "os/System.h"

namespace {

// Hands out one fixed GUID.
class FixedGuidSystem : public os::System {
public:
    explicit FixedGuidSystem(const os::Guid& guid) : m_guid(guid) {}
    os::Guid NewGuid() override { return m_guid; }
    int WideToMultiByte(os::CodePage, const wchar_t*, char*, int) override { return 0; }
    int MultiByteToWide(os::CodePage, const char*, wchar_t*, int) override { return 0; }

private:
    os::Guid m_guid;
};

TEST(TraceIdTest, FormatsTheGuidWithALowerCaseThirdGroup) {
    os::Guid g;
    g.data1 = 0x0A1B2C3D;
    g.data2 = 0xBEEF;
    g.data3 = 0xCAFE;
    // Bytes print in order, two in the fourth group and six in the last: AB 0C gives AB0C. 0C and
    // 02 show that leading zeros are kept.
    const uint8_t tail[8] = {0xAB, 0x0C, 0xDE, 0xF1, 0x02, 0x3A, 0xBC, 0x4D};
    std::copy(tail, tail + 8, g.data4);
    os::ScopedOverride<os::System> fixed(std::make_shared<FixedGuidSystem>(g));
    EXPECT_EQ("0A1B2C3D-BEEF-cafe-AB0C-DEF1023ABC4D", GenerateTraceId());
}

TEST(TraceIdTest, EachIdIsNewAndShaped) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = GenerateTraceId();
        testing_support::ExpectTraceIdShape(id);
        seen.insert(id);
    }
    // The set drops duplicates, so a single repeated id would leave fewer than 50.
    EXPECT_EQ(50u, seen.size());
}

// As a set, the names compare whole and in any order: a missing or an extra member fails the test.
std::set<std::string> MemberNames(const Json::Value& object) {
    const Json::Value::Members names = object.getMemberNames();
    return std::set<std::string>(names.begin(), names.end());
}

const std::set<std::string> kRequestMembers = {"method", "params", "traceId", "version"};

TEST(WolRequestTest, SetRequestCarriesTheStateAndNothingElse) {
    for (const bool on : {true, false}) {
        const std::string text = BuildSetWolRequest("TRACE-1", "2.4.1", on);
        const Json::Value root = testing_support::ParseJsonObject(text);
        EXPECT_EQ(kRequestMembers, MemberNames(root));
        EXPECT_EQ("thing.property.set", root["method"].asString());
        EXPECT_EQ("TRACE-1", root["traceId"].asString());
        EXPECT_EQ("2.4.1", root["version"].asString());
        ASSERT_TRUE(root["params"].isObject());
        EXPECT_EQ(std::set<std::string>{"wake_on_lan"}, MemberNames(root["params"]));
        EXPECT_TRUE(root["params"]["wake_on_lan"].isString());
        EXPECT_EQ(on ? "on" : "off", root["params"]["wake_on_lan"].asString());
        // The payload is the styled text, not some other rendering of the same value.
        EXPECT_EQ(root.toStyledString(), text);
    }
}

TEST(WolRequestTest, GetRequestAsksForWakeOnLan) {
    const std::string text = BuildGetWolRequest("TRACE-2", "");
    const Json::Value root = testing_support::ParseJsonObject(text);
    EXPECT_EQ(kRequestMembers, MemberNames(root));
    EXPECT_EQ("thing.property.get", root["method"].asString());
    EXPECT_EQ("TRACE-2", root["traceId"].asString());
    // Needed besides the next check, since asString also turns a JSON null into an empty string.
    EXPECT_TRUE(root["version"].isString());
    EXPECT_EQ("", root["version"].asString());
    EXPECT_EQ(std::set<std::string>{"attrs"}, MemberNames(root["params"]));
    const Json::Value& attrs = root["params"]["attrs"];
    ASSERT_TRUE(attrs.isArray());
    ASSERT_EQ(1u, attrs.size());
    EXPECT_EQ("wake_on_lan", attrs[0].asString());
    EXPECT_EQ(root.toStyledString(), text);
    // The styled form's closing newline is part of the payload.
    EXPECT_EQ('\n', text.back());
}

}  // namespace
