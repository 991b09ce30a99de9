// Turns a fuzzer's bytes into call arguments, reading from the front little-endian so that
// seed files can be written by hand. Past the end every value reads as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quorvel::fuzzing {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    template <class T>
    T take() {
        static_assert(std::is_trivially_copyable_v<T>);
        unsigned char raw[sizeof(T)] = {};
        const std::size_t count = size_ - used_ < sizeof(T) ? size_ - used_ : sizeof(T);
        if (count > 0) std::memcpy(raw, data_ + used_, count);
        used_ += count;
        T value;
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }

    // A value in lo..hi (lo <= hi), from the next four bytes.
    std::int64_t take_in(std::int64_t lo, std::int64_t hi) {
        const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
        return lo + static_cast<std::int64_t>(take<std::uint32_t>() % span);
    }

    [[nodiscard]] std::size_t left() const { return size_ - used_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

}  // namespace quorvel::fuzzing
