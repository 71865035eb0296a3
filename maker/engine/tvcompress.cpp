#include "tvcompress.h"

#include <libdeflate.h>

#include "tvrequest.h"
#include "u_messages.h"

namespace tv {

namespace {
libdeflate_compressor* Get(void* compressor) {
    return static_cast<libdeflate_compressor*>(compressor);
}
} // namespace

Compressor::~Compressor() {
    if (compressor_) libdeflate_free_compressor(Get(compressor_));
}

void Compressor::Pack(const uint8_t* data, uint32_t count, std::vector<uint8_t>* out) {
    if (!compressor_) {
        compressor_ = libdeflate_alloc_compressor(BlockCompressionLevel);
        if (!compressor_) throw BuildError(MsgCompressionError);
    }
    out->resize(libdeflate_zlib_compress_bound(Get(compressor_), count));
    // Within the bound the stream always fits; 0 says it did not.
    size_t n = libdeflate_zlib_compress(Get(compressor_), data, count, out->data(), out->size());
    if (n == 0) throw BuildError(MsgCompressionError);
    out->resize(n);
}

std::vector<uint8_t> CompressBlock(const uint8_t* data, uint32_t count) {
    Compressor fresh;
    std::vector<uint8_t> out;
    fresh.Pack(data, count, &out);
    out.shrink_to_fit();
    return out;
}

size_t PackedBound(uint32_t count) {
    // The bound does not depend on the compressor (a null one gives the bound of every level).
    return libdeflate_zlib_compress_bound(nullptr, count);
}

} // namespace tv
