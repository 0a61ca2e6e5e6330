/*
 * Calls FoldBoardNetwork on hand-made adapter lists and checks how it edits them in place: a
 * connected adapter whose MAC the board lists is marked as not connected, and a connected board
 * adds a record of its own at the end for each such adapter. Adapter and BoardNetwork build the
 * input, and Summary reduces the result to the fields the table compares. A separate test looks at
 * the remaining fields of an added record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/BoardNetworkFold.h"

namespace {

// localIp stays empty, which is why the wired rows expect "" there. The adapter name is filled in
// so that a board record copied from an adapter would give itself away.
NetworkInfo Adapter(const std::string& mac, const std::string& ip, bool connected = true) {
    NetworkInfo info;
    info.type = NetworkType::Wired;
    info.mac = mac;
    info.ip = ip;
    info.adapterName = "eth-" + mac;
    info.connected = connected;
    return info;
}

// No MAC and no localIp are set, so whatever a board record holds there must come from the adapter
// it replaces.
NetworkInfo BoardNetwork(bool connected) {
    NetworkInfo board;
    board.type = NetworkType::Board;
    board.connected = connected;
    board.ip = "192.168.1.20";
    board.ssid = "Office";
    return board;
}

// One record as the fold leaves it: which MAC, whether still connected, and for board
// records the local IP they stand in for.
struct Expected {
    std::string mac;
    bool connected;
    int32_t type;
    std::string localIp;
};

// The list order is kept, because the position of the board records is part of what is checked.
std::vector<Expected> Summary(const std::list<NetworkInfo>& wired) {
    std::vector<Expected> out;
    for (const NetworkInfo& r : wired) {
        out.push_back({r.mac, r.connected, r.type, r.localIp});
    }
    return out;
}

// Comparing two vectors of Expected needs this operator for their elements.
bool operator==(const Expected& a, const Expected& b) {
    return a.mac == b.mac && a.connected == b.connected && a.type == b.type &&
           a.localIp == b.localIp;
}

// GoogleTest finds this by its name and argument type, and prints readable rows when a comparison
// fails.
void PrintTo(const Expected& e, std::ostream* os) {
    *os << "{" << e.mac << ", " << e.connected << ", " << e.type << ", " << e.localIp << "}";
}

constexpr const char* kA = "00:e0:4c:68:01:02";
constexpr const char* kB = "00:e0:4c:68:01:03";
constexpr const char* kC = "00:e0:4c:68:01:04";

}  // namespace

// Board records follow the order of the adapters, not that of the board's MACs: with adapters B,
// C, A and the MACs A, B, the list ends with B and then A. The hidden wired records stay in their
// old places with connected set to false.
TEST(FoldBoardNetwork, BoardStandsInForTheAdaptersItLists) {
    const int32_t wired = NetworkType::Wired;
    const int32_t board = NetworkType::Board;
    const struct {
        const char* what;
        std::list<NetworkInfo> adapters;
        bool boardConnected;
        std::vector<std::string> boardMacs;
        std::vector<Expected> expected;
    } cases[] = {
        {"listed adapter, board with an address",
         {Adapter(kA, "10.0.0.5"), Adapter(kB, "10.0.0.6")},
         true,
         {kA},
         {{kA, false, wired, ""}, {kB, true, wired, ""}, {kA, true, board, "10.0.0.5"}}},
        {"listed adapter, board without an address",
         {Adapter(kA, "10.0.0.5"), Adapter(kB, "10.0.0.6")},
         false,
         {kA},
         {{kA, false, wired, ""}, {kB, true, wired, ""}}},
        {"two listed adapters give two board records in their order",
         {Adapter(kB, "10.0.0.6"), Adapter(kC, "10.0.0.7"), Adapter(kA, "10.0.0.5")},
         true,
         {kA, kB},
         {{kB, false, wired, ""},
          {kC, true, wired, ""},
          {kA, false, wired, ""},
          {kB, true, board, "10.0.0.6"},
          {kA, true, board, "10.0.0.5"}}},
        {"a MAC listed twice stands in once",
         {Adapter(kA, "10.0.0.5")},
         true,
         {kA, kA},
         {{kA, false, wired, ""}, {kA, true, board, "10.0.0.5"}}},
        {"an adapter that is down is left alone",
         {Adapter(kA, "10.0.0.5", false)},
         true,
         {kA},
         {{kA, false, wired, ""}}},
        {"no board MACs", {Adapter(kA, "10.0.0.5")}, true, {}, {{kA, true, wired, ""}}},
        {"only the exact text matches",
         {Adapter(kA, "10.0.0.5")},
         true,
         {"00:E0:4C:68:01:02", "00-e0-4c-68-01-02", "0:e0:4c:68:1:2"},
         {{kA, true, wired, ""}}},
    };
    for (const auto& c : cases) {
        // The fold changes the list it is given, so each case works on a copy of its constant
        // input.
        std::list<NetworkInfo> list = c.adapters;
        FoldBoardNetwork(BoardNetwork(c.boardConnected), c.boardMacs, list);
        EXPECT_EQ(Summary(list), c.expected) << c.what;
    }
}

TEST(FoldBoardNetwork, BoardRecordCarriesTheBoardsNetwork) {
    std::list<NetworkInfo> list = {Adapter(kA, "10.0.0.5")};
    FoldBoardNetwork(BoardNetwork(true), {kA}, list);
    ASSERT_EQ(list.size(), 2u);
    // The board record is the last one, behind the adapter it hides.
    const NetworkInfo& record = list.back();
    EXPECT_EQ(record.type, NetworkType::Board);
    EXPECT_TRUE(record.connected);
    // The MAC and localIp come from the adapter, while the address and network name come from the
    // board.
    EXPECT_EQ(record.mac, kA);
    EXPECT_EQ(record.ip, "192.168.1.20");
    EXPECT_EQ(record.ssid, "Office");
    EXPECT_EQ(record.localIp, "10.0.0.5");
    EXPECT_TRUE(record.adapterName.empty());
}
