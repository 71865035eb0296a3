// The entry writer: turns one scanned item, or the self-delete helper image, into one archive
// entry (header, name, data blocks, checksum) appended to the open target file.
#ifndef TVENTRY_H
#define TVENTRY_H

#include <stdint.h>

#include <string>
#include <vector>

#include "osfs.h"
#include "tvcompress.h"
#include "tvpipeline.h"
#include "tvrequest.h"
#include "tvscan.h"

namespace tv {

// State of a running build, shared by the build job and the entry writer.
struct BuildState {
    BuildRequest request; // normalised; Source ends with "\"
    const BuildHost* host = nullptr;
    const BuildInputs* inputs = nullptr; // the images and the ArchiveId source
    std::vector<tfile> items;
    size_t index = 0;                    // item being written
    size_t executable = SIZE_MAX;        // the item flagged as the program to run (SIZE_MAX: none)
    PackingPipeline* pipeline = nullptr; // packs the content of the items, in their order
    bool cancelled = false;         // the host asked to stop (stays so for the rest of the build)
    osfs::Handle target = nullptr;  // open for writing, at its end
    bool targetWritten = false;     // the target was created (or emptied) by this build
    std::vector<uint8_t> unwritten; // bytes appended to the target and not yet written to it
    int64_t position = 0;           // where the next byte of the target goes
    int64_t total = 0;              // content bytes of all items
    int64_t doneTotal = 0;          // content bytes of the files finished so far
    uint32_t checksum = 0;          // running EntryChecksum of the entry being written
    bool hashesContent = false;     // every byte appended goes into contentHash as well
    ArchiveIdHash contentHash;      // of the bytes appended so far, for an ArchiveId FromContent
};

// True once the host has asked to stop the build (polled before every item and every block).
bool CancelRequested(BuildState& state);
// True when a progress window follows the build (the host has a display update).
bool HasProgressWindow(const BuildHost& host);
// The display update and a message-loop turn; nothing without a progress window.
void UpdateProgress(BuildState& state, int32_t fileDone, int32_t fileSize);

// Appends bytes to the target, refusing any that would carry the archive to 2 GiB (the error
// names `item`, the file being stored). Small pieces are gathered and written together: a
// header, a name and a small block each cost a system call otherwise.
void AppendToTarget(BuildState& state, const void* data, uint32_t count, const std::string& item);
// Writes what AppendToTarget has gathered.
void FlushTarget(BuildState& state);

// The entry of state.items[state.index], its content taken from state.pipeline.
void WriteEntry(BuildState& state);
// The entry of the self-delete helper image.
void WriteSelfDeleteEntry(BuildState& state);

} // namespace tv

#endif
