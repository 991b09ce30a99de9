// The module's dynamic symbol table holds the seven exports and nothing else that it
// defines: read straight from the ELF file that a host would load.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/elf_symbols.hpp"
#include "support/module_host.hpp"

namespace quorvel::testing {
namespace {

TEST(Symbols, OnlyTheSevenExportsAreVisible) {
    ModuleHost host("Quorvel");  // the same file a host would load
    const std::set<std::string> expected = {"heap_mmedian", "heap_mmedian_c", "table_mmedian_c",
                                            "mmedian", "mmedian_c", "pos_pmedian",
                                            "pos_pmedian_c"};
    std::set<std::string> found = defined_dynamic_symbols(host.path());
    // The version node the linker adds for the version script is not a symbol of ours.
    std::erase_if(found, [](const std::string& s) { return s.empty(); });
    EXPECT_EQ(found, expected) << "in " << host.path();
}

}  // namespace
}  // namespace quorvel::testing
