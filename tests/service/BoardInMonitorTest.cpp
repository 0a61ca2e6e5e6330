// The board's network in the SDK's adapter list: an OrvaneSDK with the service, fake PC adapters
// and the board simulator.
#include <gtest/gtest.h>

#include <list>
#include <memory>

#include "sdk/MonitorFixture.h"
#include "service/ServiceTestSupport.h"

using namespace service_test;
using testing_support::Notifications;

namespace {

constexpr auto kPollPause = std::chrono::milliseconds(1500);

// The MACs the fake adapter table gives adapters 2 and 3, as the board writes them.
constexpr char kLanMac[] = "00:e0:4c:00:00:02";
constexpr char kLan2Mac[] = "00:e0:4c:00:00:03";
constexpr char kBoardListsLan[] = "00:E0:4C:00:00:02";
constexpr char kBoardListsLan2[] = "00:E0:4C:00:00:03";

class BoardInMonitorTest : public ServiceTest {
protected:
    void SetUp() override {
        table->AddAdapter("{WIFI}", 1, "10.0.1.1", os::kIfTypeIeee80211);
        table->AddAdapter("{LAN}", 2, "10.0.2.1");
        table->AddAdapter("{LAN2}", 3, "10.0.3.1");
    }

    // One monitor cycle that began after this call has run to its end. The first round may
    // only see the monitor finish a cycle it was already in (it had not reached its pause yet),
    // so the second round's cycle is the first one certain to start after the call.
    void NextCycle() {
        for (int round = 0; round < 2; ++round) {
            const int before = clock->WaitsBegun(kPollPause);
            clock->Advance(kPollPause);
            ASSERT_TRUE(WaitUntil([&] { return clock->WaitsBegun(kPollPause) > before; }));
        }
    }

    std::shared_ptr<testing_support::FakeAdapterTable> table =
        std::make_shared<testing_support::FakeAdapterTable>();
    os::ScopedOverride<os::AdapterTable> m_tableOverride{table};
    os::ScopedOverride<os::PhysicalAdapters> m_physicalOverride{
        std::make_shared<testing_support::FakePhysicalAdapters>()};
    os::ScopedOverride<os::DeviceTree> m_devicesOverride{
        std::make_shared<testing_support::FakeDeviceTree>()};
};

// type, mac, ip, ssid, localIp of each record, wired ones first. An adapter's localIp is its
// own address; a board record's is that of the adapter it stands in for.
struct Row {
    int32_t type;
    std::string mac;
    std::string ip;
    std::string ssid;
    std::string localIp;
    bool operator==(const Row& o) const {
        return type == o.type && mac == o.mac && ip == o.ip && ssid == o.ssid &&
               localIp == o.localIp;
    }
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.type << ", " << r.mac << ", " << r.ip << ", " << r.ssid << ", " << r.localIp
        << "}";
}

std::vector<Row> Rows(const std::list<NetworkInfo>& networks) {
    std::vector<Row> rows;
    for (const NetworkInfo& n : networks) {
        rows.push_back({n.type, n.mac, n.ip, n.ssid, n.localIp});
        if (n.type == NetworkType::Board) {
            EXPECT_TRUE(n.connected);
        }
    }
    return rows;
}

const Row kWifi = {NetworkType::Wireless, "00:e0:4c:00:00:01", "10.0.1.1", "", "10.0.1.1"};

}  // namespace

TEST_F(BoardInMonitorTest, TheBoardStandsInForTheAdaptersItIsPluggedInto) {
    const Row lan = {NetworkType::Wired, kLanMac, "10.0.2.1", "", "10.0.2.1"};
    const Row lan2 = {NetworkType::Wired, kLan2Mac, "10.0.3.1", "", "10.0.3.1"};
    const struct {
        const char* what;
        std::vector<std::string> boardMacs;
        int state;
        std::vector<Row> expected;
    } cases[] = {
        {"one listed adapter, the board has an address",
         {"11:22:33:44:55:66", kBoardListsLan},
         3,
         {lan2, {NetworkType::Board, kLanMac, "192.168.1.20", "Office", "10.0.2.1"}, kWifi}},
        {"the board has no address: the adapter is only hidden",
         {kBoardListsLan},
         1,
         {lan2, kWifi}},
        {"two listed adapters give two board records in their order",
         {kBoardListsLan2, kBoardListsLan},
         3,
         {{NetworkType::Board, kLanMac, "192.168.1.20", "Office", "10.0.2.1"},
          {NetworkType::Board, kLan2Mac, "192.168.1.20", "Office", "10.0.3.1"},
          kWifi}},
        {"a MAC in another form matches nothing", {"00-E0-4C-00-00-02"}, 3, {lan, lan2, kWifi}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardAnswers answers;
        answers.macs = c.boardMacs;
        answers.state = c.state;
        StartWithBoard(answers);
        {
            // The service already knows the board: the initial picture shows it.
            OrvaneSDK sdk(true);
            EXPECT_EQ(Rows(sdk.GetNetworkInfos()), c.expected);
        }
        // The next case starts from a fresh link and board.
        McuShutdown();
        log.Clear();
    }
    EXPECT_EQ(devices->Open(), 0u) << "each SDK object destroyed the service it used";
}

TEST_F(BoardInMonitorTest, WithoutTheServiceTheBoardIsNeverAsked) {
    PlugBoard();
    {
        OrvaneSDK sdk(false);
        EXPECT_EQ(Rows(sdk.GetNetworkInfos()).size(), 3u);
        NextCycle();
        EXPECT_EQ(Rows(sdk.GetNetworkInfos()).size(), 3u);
        EXPECT_EQ(devices->Open(), 0u);
    }
    EXPECT_EQ(log.Count("Start up"), 0u);
    EXPECT_TRUE(board->Received().empty());
}

TEST_F(BoardInMonitorTest, TheClientHearsOfTheBoardAndOfItsNewAddress) {
    BoardAnswers answers;
    answers.macs = {kBoardListsLan};
    PlugBoard(answers);
    Notifications notifications;
    auto sdk = std::make_unique<OrvaneSDK>(notifications.Callback(), true);
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    NextCycle();
    NextCycle();
    const std::vector<Row> first = {
        {NetworkType::Wired, kLan2Mac, "10.0.3.1", "", "10.0.3.1"},
        {NetworkType::Board, kLanMac, "192.168.1.20", "Office", "10.0.2.1"},
        kWifi};
    EXPECT_EQ(Rows(sdk->GetNetworkInfos()), first);
    EXPECT_EQ(Rows(notifications.Last()), first);

    // The board reports a new address on its own; the chain runs again.
    answers.ssid = "Lab";
    Answer(answers);
    board->Send(McuMsgType::Net, McuSubCode::AnswerTo(McuSubCode::kIp), "10.0.0.9");
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB ", 2));
    NextCycle();
    NextCycle();
    EXPECT_EQ(Rows(notifications.Last())[1],
              (Row{NetworkType::Board, kLanMac, "10.0.0.9", "Lab", "10.0.2.1"}));

    sdk.reset();
    EXPECT_EQ(devices->Open(), 0u);
}

// The board keeps its address and network but now lists the other adapter: its record moves
// there, in place of that adapter, and the first one is back.
TEST_F(BoardInMonitorTest, TheBoardsRecordMovesWithItsMacList) {
    BoardAnswers answers;
    answers.macs = {kBoardListsLan};
    PlugBoard(answers);
    Notifications notifications;
    auto sdk = std::make_unique<OrvaneSDK>(notifications.Callback(), true);
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB "));
    NextCycle();
    NextCycle();
    ASSERT_EQ(Rows(sdk->GetNetworkInfos()),
              (std::vector<Row>{{NetworkType::Wired, kLan2Mac, "10.0.3.1", "", "10.0.3.1"},
                                {NetworkType::Board, kLanMac, "192.168.1.20", "Office", "10.0.2.1"},
                                kWifi}));

    // Plugged in again, the same address and network, another MAC list.
    answers.macs = {kBoardListsLan2};
    Answer(answers);
    ASSERT_TRUE(devices->Arrive(BoardPath()));
    ASSERT_TRUE(WaitForLog("mcu insert"));
    ASSERT_TRUE(clock->WaitForWaitAhead(std::chrono::milliseconds(2000)));
    clock->Advance(std::chrono::milliseconds(2000));
    ASSERT_TRUE(WaitForLogStartingWith("McuRequestMacCB ", 2));
    NextCycle();
    NextCycle();
    const std::vector<Row> moved = {
        {NetworkType::Wired, kLanMac, "10.0.2.1", "", "10.0.2.1"},
        {NetworkType::Board, kLan2Mac, "192.168.1.20", "Office", "10.0.3.1"},
        kWifi};
    EXPECT_EQ(Rows(sdk->GetNetworkInfos()), moved);
    EXPECT_EQ(Rows(notifications.Last()), moved);

    sdk.reset();
    EXPECT_EQ(devices->Open(), 0u);
}
