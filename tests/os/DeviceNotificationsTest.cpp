// The device notifications of the build's backend, where every machine has them: a watch for
// each thread that asks, ended by its owner without being told of it. What reaches a watch is
// the backend's own test (tests/os/linux, tests/os/win32).
#include <gtest/gtest.h>

#include <memory>

#include "support/WatchingThread.h"

using testing_support::WatchingThread;

TEST(DeviceNotifications, EachThreadWatchesAndItsOwnerEndsTheWatchUntold) {
    auto first = std::make_unique<WatchingThread>();
    WatchingThread second;
    ASSERT_TRUE(first->Watching());
    ASSERT_TRUE(second.Watching());
    EXPECT_NE(first->Id(), second.Id());
    first->Stop();
    second.Stop();
    EXPECT_TRUE(first->ToldSoFar().empty());
    EXPECT_TRUE(second.ToldSoFar().empty());
}
