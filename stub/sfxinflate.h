// Inflating one packed block: the stub's and the native reader's only way to the content.
#ifndef SFXINFLATE_H
#define SFXINFLATE_H

#include <stdint.h>

namespace stub {

// Inflates the zlib stream at the start of packed[0, packedLength) into out, which holds exactly
// rawLength bytes: 0, or the code of the failure. A stream that ends early, that would give more
// than rawLength bytes, whose Adler-32 differs, that needs a preset dictionary or that is not a
// zlib stream, is a damaged block (ErrorBlockDoesNotInflate); a decompressor that finds no memory
// for its tables is a shortage of memory (ErrorNotEnoughMemory), not blamed on the block. Bytes
// behind the end of the stream inside the block are not looked at (no maker writes any; zlib's
// inflate, with which the stub began, left them alone as well).
uint32_t InflateBlock(const uint8_t* packed, uint32_t packedLength, uint8_t* out,
                      uint32_t rawLength);

} // namespace stub

#endif
