// Block compression: every block is one complete zlib stream of its own bytes (level 9, window
// bits 15, memory level 8, default strategy, a single Z_FINISH), so a block packs the same
// whichever worker packs it and whatever that worker packed before.
#ifndef TVCOMPRESS_H
#define TVCOMPRESS_H

#include <stdint.h>

#include <vector>

namespace tv {

// A deflate state kept for many blocks: reset between blocks instead of built anew, which is
// what costs on many small files. Not shared between threads.
class Compressor {
  public:
    Compressor() = default;
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Replaces *out with the zlib stream of the bytes; *out keeps the room of zlib's bound, for
    // the caller to give back once the content is released. Throws BuildError with the
    // compression error text.
    void Pack(const uint8_t* data, uint32_t count, std::vector<uint8_t>* out);

  private:
    void* stream_ = nullptr; // z_stream, set up at the first block
};

// The zlib stream of the bytes from a fresh state.
std::vector<uint8_t> CompressBlock(const uint8_t* data, uint32_t count);

} // namespace tv

#endif
