// The C header from C++: the exports keep their plain C names.
#include <quorvel.h>

#include <array>
#include <cstdint>
#include <iostream>

int main() {
    const std::array<std::int32_t, 5> x = {4, 0, 3, 1, 2};
    const std::int32_t n = 5, w = 4;
    std::array<std::int32_t, 5> out{};
    heap_mmedian_c(x.data(), &n, &w, out.data());
    const std::array<std::int32_t, 5> expected = {2, 1, 1, 2, 1};
    if (out != expected) {
        std::cerr << "heap_mmedian_c w=4 differs from the worked example\n";
        return 1;
    }
    return 0;
}
