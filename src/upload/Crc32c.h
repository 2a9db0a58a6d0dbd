#pragma once

#include <QtGlobal>

namespace murlane {

// CRC-32C (Castagnoli) of the bytes, continued from `crc` (0 to start): the
// checksum each record of a stream's copy on disk carries of its bytes, so a
// salvage sends nothing that the disk changed after it was written.
quint32 crc32c(quint32 crc, const char* data, qint64 size);

} // namespace murlane
