// Scratch arrays for the exports: taken from the standard allocator once per call and given
// back on every path out. Allocation failure is a state to test, never an exception, because
// nothing may be thrown across the C ABI.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace quorvel {

template <class T>
class Scratch {
    static_assert(std::is_trivially_copyable_v<T>, "scratch holds plain numbers only");

public:
    explicit Scratch(std::size_t count) noexcept {
        if (count == 0) count = 1;  // malloc(0) may return null; keep "null means failure"
        if (count <= std::numeric_limits<std::size_t>::max() / sizeof(T))
            data_ = static_cast<T*>(std::malloc(count * sizeof(T)));
    }
    ~Scratch() { std::free(data_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    [[nodiscard]] bool ok() const noexcept { return data_ != nullptr; }
    [[nodiscard]] T* get() const noexcept { return data_; }
    T& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    T* data_ = nullptr;
};

}  // namespace quorvel
