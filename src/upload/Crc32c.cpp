#include "upload/Crc32c.h"

#include <QtEndian>

#include <array>
#include <cstring>

namespace murlane {

namespace {

// Eight tables, so the loop takes eight bytes a step: the copy's writer
// checks every byte of the recording on its way to the disk.
struct Tables {
    std::array<std::array<quint32, 256>, 8> table{};

    constexpr Tables() {
        for (quint32 byte = 0; byte < 256; ++byte) {
            quint32 crc = byte;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0x82f63b78u : crc >> 1;
            table[0][byte] = crc;
        }
        for (quint32 byte = 0; byte < 256; ++byte) {
            for (int slice = 1; slice < 8; ++slice)
                table[slice][byte] = (table[slice - 1][byte] >> 8) ^ table[0][table[slice - 1][byte] & 0xff];
        }
    }
};

constexpr Tables tables;

#if defined(__x86_64__)
// The processor's own instruction, where it has one: the copy of a fast
// upload must not cost more than the upload.
__attribute__((target("sse4.2"))) quint32 withInstruction(quint32 crc, const unsigned char* bytes,
                                                          qint64 size) {
    quint64 wide = crc;
    while (size >= 8) {
        quint64 word = 0;
        std::memcpy(&word, bytes, 8);
        wide = __builtin_ia32_crc32di(wide, word);
        bytes += 8;
        size -= 8;
    }
    crc = quint32(wide);
    while (size-- > 0)
        crc = __builtin_ia32_crc32qi(crc, *bytes++);
    return crc;
}

bool hasInstruction() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.2") != 0;
    }();
    return has;
}
#endif

} // namespace

quint32 crc32c(quint32 crc, const char* data, qint64 size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
#if defined(__x86_64__)
    if (hasInstruction())
        return ~withInstruction(~crc, bytes, size);
#endif
    const auto& t = tables.table;
    crc = ~crc;
    while (size >= 8) {
        quint32 low = 0;
        quint32 high = 0;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + 4, 4);
        low = qFromLittleEndian(low) ^ crc;
        high = qFromLittleEndian(high);
        crc = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^ t[4][low >> 24] ^
              t[3][high & 0xff] ^ t[2][(high >> 8) & 0xff] ^ t[1][(high >> 16) & 0xff] ^ t[0][high >> 24];
        bytes += 8;
        size -= 8;
    }
    while (size-- > 0)
        crc = (crc >> 8) ^ t[0][(crc ^ *bytes++) & 0xff];
    return ~crc;
}

} // namespace murlane
