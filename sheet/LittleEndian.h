#pragma once
// Little-endian numbers read from a byte buffer, for the binary readers. The
// caller has checked that the bytes are there.
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sheet::le {

inline std::uint16_t U16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

inline std::uint32_t U32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}

inline std::uint64_t U64(std::string_view b, std::size_t at) {
    return static_cast<std::uint64_t>(U32(b, at)) | static_cast<std::uint64_t>(U32(b, at + 4)) << 32;
}

inline double F64(std::string_view b, std::size_t at) {
    const std::uint64_t bits = U64(b, at);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace sheet::le
