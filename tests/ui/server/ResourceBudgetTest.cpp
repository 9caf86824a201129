#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/ui/server/ResourceBudget.h"

namespace {

using ui::server::BudgetFor;
using ui::server::kDescriptorsPerSession;
using ui::server::kDescriptorsPerThread;
using ui::server::kReservedDescriptors;

struct BudgetCase {
  std::string name;
  std::uint64_t openFiles;
  std::size_t maxSessions;
  int threads;
  int connectionsPerAddress;
  std::size_t sessions;
};

class ResourceBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ResourceBudgetTest, SharesTheOpenFileLimitOut) {
  const BudgetCase& c = GetParam();
  const auto budget = BudgetFor(c.openFiles, c.maxSessions);
  EXPECT_EQ(budget.threads, c.threads);
  EXPECT_EQ(budget.connections, budget.threads + budget.queuedConnections);
  EXPECT_EQ(budget.connectionsPerAddress, c.connectionsPerAddress);
  EXPECT_EQ(budget.sessions, c.sessions);
  // Whatever clients do, what the server may hold stays within the limit.
  if (c.openFiles >= 1024) {
    const std::uint64_t mostHeld =
        kReservedDescriptors + static_cast<std::uint64_t>(budget.threads) * kDescriptorsPerThread +
        static_cast<std::uint64_t>(budget.queuedConnections) + budget.sessions * kDescriptorsPerSession;
    EXPECT_LE(mostHeld, c.openFiles);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ResourceBudgetTest,
    ::testing::Values(
        // The common default: a quarter of the threads from one address, sessions what is left.
        BudgetCase{"Default1024", 1024, 10000, 120, 37, 150},
        BudgetCase{"Raised20000", 20000, 10000, 400, 64, 6078},
        // A raised limit leaves the compiled maximum in charge.
        BudgetCase{"Raised1048576", 1048576, 10000, 400, 64, 10000},
        BudgetCase{"CompiledMaximumLower", 20000, 100, 400, 64, 100},
        BudgetCase{"Unlimited", std::numeric_limits<std::uint64_t>::max(), 10000, 400, 64, 10000},
        // Too few descriptors still give a server that can answer, but no session.
        BudgetCase{"BelowTheReserve", 50, 10000, 16, 5, 0}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

}  // namespace
