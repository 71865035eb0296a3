// Blocks are inflated with libdeflate's zlib decompressor, straight into the piece that holds
// the block's content: one call per block, no window of its own to copy through.
#include "sfxinflate.h"

#include <libdeflate.h>

#include "osfs.h"
#include "sfxcodes.h"

namespace stub {

uint32_t InflateBlock(const uint8_t* packed, uint32_t packedLength, uint8_t* out,
                      uint32_t rawLength) {
    // A decompressor per block: its tables are rebuilt by every call anyway, and so no state is
    // shared between the threads that inflate.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return osfs::ErrorNotEnoughMemory;
    // Without a count of the bytes given back, anything but exactly rawLength bytes fails.
    libdeflate_result r =
        libdeflate_zlib_decompress(d, packed, packedLength, out, rawLength, nullptr);
    libdeflate_free_decompressor(d);
    return r == LIBDEFLATE_SUCCESS ? 0 : sfx::ErrorBlockDoesNotInflate;
}

} // namespace stub
