// The shared refresh thread in a process of its own, so that its groups are the first
// ever made: ids from 1, "cmdRefreshTimer" in the thread registry while a group exists,
// gone with the last and back with the next, and the 17th group refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Playlist/SyncGroup.h"
#include "infra/infra3/Thread.h"

using namespace General::Stream;

namespace {

bool refreshThreadRuns() {
    std::vector<General::Infra::ThreadInfo> infos;
    General::Infra::CThreadManager::instance()->getThreadInfos(infos);
    for (const General::Infra::ThreadInfo& info : infos) {
        if (std::strcmp(info.name, "cmdRefreshTimer") == 0) return true;
    }
    return false;
}

TEST(RefreshThread, StartsWithTheFirstGroupStopsWithTheLastAndDrivesSixteen) {
    EXPECT_FALSE(refreshThreadRuns());
    std::unique_ptr<CSyncGroup> first(new CSyncGroup);
    EXPECT_EQ(1u, first->id()) << "the first group ever made";
    EXPECT_TRUE(first->isTicked());
    // The body registers itself as it starts.
    for (int i = 0; i < 2000 && !refreshThreadRuns(); ++i) General::Infra::CThread::sleep(5);
    EXPECT_TRUE(refreshThreadRuns());

    first.reset();
    EXPECT_FALSE(refreshThreadRuns()) << "stopped, and waited for, with the last group";

    std::vector<std::unique_ptr<CSyncGroup>> groups;
    for (int i = 0; i < 16; ++i) {
        groups.emplace_back(new CSyncGroup);
        EXPECT_TRUE(groups.back()->isTicked());
    }
    EXPECT_EQ(2u, groups.front()->id());
    std::unique_ptr<CSyncGroup> seventeenth(new CSyncGroup);
    EXPECT_FALSE(seventeenth->isTicked()) << "16 groups at most";
    EXPECT_EQ(16, CTimesliceThread::instance().count());
    seventeenth.reset();
    groups.pop_back();
    seventeenth.reset(new CSyncGroup);
    EXPECT_TRUE(seventeenth->isTicked()) << "a freed slot is taken again";
    for (int i = 0; i < 2000 && !refreshThreadRuns(); ++i) General::Infra::CThread::sleep(5);
    EXPECT_TRUE(refreshThreadRuns());
    seventeenth.reset();
    groups.clear();
    EXPECT_FALSE(refreshThreadRuns());
}

}  // namespace
