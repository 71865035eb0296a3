// The entry writer: turns one scanned item, or the self-delete helper image, into one archive
// entry (header, name, data blocks, checksum) appended to the open target file.
#ifndef TVENTRY_H
#define TVENTRY_H

#include <stdint.h>

#include <string>
#include <vector>

#include "osfs.h"
#include "tvrequest.h"
#include "tvscan.h"

namespace tv {

// State of a running build, shared by the build job and the entry writer.
struct BuildState {
    BuildRequest request; // normalised; Source ends with "\"
    const BuildHost* host = nullptr;
    std::vector<tfile> items;
    size_t index = 0;              // item being written
    osfs::Handle target = nullptr; // open for writing, at its end
    int64_t position = 0;          // where the next byte of the target goes
    int64_t total = 0;             // content bytes of all items
    int64_t doneTotal = 0;         // content bytes of the files finished so far
    uint32_t checksum = 0;         // running EntryChecksum of the entry being written
};

// One complete zlib stream of the bytes (level 9, window bits 15, memory level 8, default
// strategy), the same for the same input. Throws BuildError with the compression error text.
std::vector<uint8_t> CompressBlock(const uint8_t* data, uint32_t count);

// True when a progress window follows the build (the host has a display update).
bool HasProgressWindow(const BuildHost& host);
// The display update and a message-loop turn; nothing without a progress window.
void UpdateProgress(BuildState& state, int32_t fileDone, int32_t fileSize);

// Writes bytes at the end of the target, refusing any write that would carry the archive to
// 2 GiB (the error names `item`, the file being stored).
void AppendToTarget(BuildState& state, const void* data, uint32_t count, const std::string& item);

// The entry of state.items[state.index].
void WriteEntry(BuildState& state);
// The entry of the self-delete helper image.
void WriteSelfDeleteEntry(BuildState& state);

} // namespace tv

#endif
