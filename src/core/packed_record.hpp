// One table record stored compressed in the library (layout in tools/packed_record.py):
// the large tables keep each row or nuclide so, and decode it on its first read.
#pragma once

#include <span>

namespace dravik {

// Decodes `packed` into `out`, which must be exactly the record's length in 8-byte words;
// false when the bytes are not such a record of that length (the zlib stream's checksum
// included), `out` then holding nothing usable.
bool unpack_record(std::span<const unsigned char> packed, std::span<double> out);

}  // namespace dravik
