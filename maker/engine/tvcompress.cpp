#include "tvcompress.h"

#include <zlib.h>

#include "tvrequest.h"
#include "u_messages.h"

namespace tv {

Compressor::~Compressor() {
    z_stream* z = static_cast<z_stream*>(stream_);
    if (!z) return;
    deflateEnd(z);
    delete z;
}

void Compressor::Pack(const uint8_t* data, uint32_t count, std::vector<uint8_t>* out) {
    z_stream* z = static_cast<z_stream*>(stream_);
    if (!z) {
        z = new z_stream();
        if (deflateInit2(z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            delete z;
            throw BuildError(MsgCompressionError);
        }
        stream_ = z;
    } else if (deflateReset(z) != Z_OK) {
        throw BuildError(MsgCompressionError);
    }
    out->resize(deflateBound(z, count));
    z->next_in = const_cast<Bytef*>(data);
    z->avail_in = count;
    z->next_out = out->data();
    z->avail_out = static_cast<uInt>(out->size());
    int rc;
    // The bound makes one call enough; should zlib want more room, give it and finish the stream.
    while ((rc = deflate(z, Z_FINISH)) == Z_OK || (rc == Z_BUF_ERROR && z->avail_out == 0)) {
        size_t used = out->size() - z->avail_out;
        out->resize(out->size() * 2);
        z->next_out = out->data() + used;
        z->avail_out = static_cast<uInt>(out->size() - used);
    }
    if (rc != Z_STREAM_END) throw BuildError(MsgCompressionError);
    out->resize(z->total_out);
}

std::vector<uint8_t> CompressBlock(const uint8_t* data, uint32_t count) {
    Compressor fresh;
    std::vector<uint8_t> out;
    fresh.Pack(data, count, &out);
    out.shrink_to_fit();
    return out;
}

} // namespace tv
