// Reading the request texts back in the tests, with a JSON reader other than the one the code
// under test uses.
#ifndef ORVANE_TESTS_MQTT_WOLTEXT_H
#define ORVANE_TESTS_MQTT_WOLTEXT_H

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

namespace testing_support {

inline Json::Value ParseJsonObject(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << text;
    EXPECT_TRUE(root.isObject()) << text;
    return root;
}

// 8-4-4-4-12 hexadecimal digits, the third group in lower case and the others in upper case.
inline void ExpectTraceIdShape(const std::string& id) {
    ASSERT_EQ(36u, id.size()) << id;
    const char* const upper = "0123456789ABCDEF";
    const char* const lower = "0123456789abcdef";
    const struct {
        size_t begin, length;
        const char* digits;
    } groups[] = {{0, 8, upper}, {9, 4, upper}, {14, 4, lower}, {19, 4, upper}, {24, 12, upper}};
    for (const auto& g : groups) {
        EXPECT_EQ(std::string::npos, id.substr(g.begin, g.length).find_first_not_of(g.digits))
            << id;
        if (g.begin > 0) {
            EXPECT_EQ('-', id[g.begin - 1]) << id;
        }
    }
}

}  // namespace testing_support

#endif  // ORVANE_TESTS_MQTT_WOLTEXT_H
