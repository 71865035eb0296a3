// Block compression: every block is one complete zlib stream of its own bytes, written by
// libdeflate's zlib compressor at level 9 in one call, so a block packs the same whichever worker
// packs it and whatever that worker packed before (the compressor keeps no state between blocks,
// only its tables).
#ifndef TVCOMPRESS_H
#define TVCOMPRESS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace tv {

// The compression level of every block; the zlib header names it (0x78 0xDA).
const int BlockCompressionLevel = 9;

// A compressor kept for many blocks: its tables are allocated once instead of for every block,
// which is what costs on many small files. Not shared between threads.
class Compressor {
  public:
    Compressor() = default;
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Replaces *out with the zlib stream of the bytes; *out keeps the room of the compressor's
    // bound, for the caller to give back once the content is released. Throws BuildError with
    // the compression error text.
    void Pack(const uint8_t* data, uint32_t count, std::vector<uint8_t>* out);

  private:
    void* compressor_ = nullptr; // libdeflate_compressor, allocated at the first block
};

// The zlib stream of the bytes from a fresh compressor.
std::vector<uint8_t> CompressBlock(const uint8_t* data, uint32_t count);

// The most bytes the zlib stream of `count` bytes can take (content that does not compress takes
// more than its size): what a packer holds for a block beside its content.
size_t PackedBound(uint32_t count);

} // namespace tv

#endif
