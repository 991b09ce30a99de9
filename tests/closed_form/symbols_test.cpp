// The companion library defines exactly its two exports in its dynamic symbol table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/elf_symbols.hpp"
#include "support/module_host.hpp"

namespace quorvel::testing {
namespace {

TEST(ClosedFormSymbols, OnlyItsTwoExportsAreVisible) {
    ModuleHost host("QuorvelClosedForm");
    std::set<std::string> found = defined_dynamic_symbols(host.path());
    std::erase_if(found, [](const std::string& s) { return s.empty(); });
    EXPECT_EQ(found, (std::set<std::string>{"pos_pmedian_cf", "pos_pmedian_cf_c"})) << "in " << host.path();
}

}  // namespace
}  // namespace quorvel::testing
