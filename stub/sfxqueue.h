// The bounded queue between the extraction's reader, which reads and inflates the archive, and its
// writer, which creates the folders and files. Pieces go in and come out in archive order; the
// reader ends the stream with a result code (0 after the end record, or its first failure with
// the detail line), and the writer can stop the reader at any time.
#ifndef SFXQUEUE_H
#define SFXQUEUE_H

#include <stddef.h>
#include <stdint.h>

#include "osfs.h"
#include "sfxextract.h"
#include "sfxformat.h"

namespace stub {

enum PieceKind : uint8_t {
    PieceFolder,    // a folder entry: path; checked when its checksum matched
    PieceFileStart, // a file entry begins: path
    PieceData,      // the next bytes of the current file
    PieceFileEnd,   // the current file is complete and its checksum matched
};

// One heap block: the piece, then its bytes (the zero-terminated path, or file data).
struct Piece {
    Piece* next;
    PieceKind kind;
    bool checked;
    sfx::SfxEntryHeader e; // of the folder or file entry
    uint32_t length;       // bytes behind the piece (a path counts without its terminator)
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    char* Path() { return reinterpret_cast<char*>(this + 1); }
};
Piece* NewPiece(PieceKind kind, uint32_t length); // 0 when memory runs out

// Appends item to the list from head to tail, linked through next.
template <typename T> void AppendLinked(T*& head, T*& tail, T* item) {
    item->next = 0;
    if (tail)
        tail->next = item;
    else
        head = item;
    tail = item;
}

// Copies detail into a buffer of DetailCapacity, cut when it is longer.
void CopyDetail(char* out, const char* detail);
void FreePiece(Piece* p);

// Bytes queued at most (pieces with their bytes); one piece larger than that still goes through
// when the queue is empty, so that a whole block of any size can pass.
const size_t QueueLimit = 16u << 20;

struct PieceQueue {
    osfs::Monitor* monitor; // 0: one thread does both sides, nothing ever waits
    Piece* head;
    Piece* tail;
    size_t queued;    // bytes of the pieces in the queue
    bool stopped;     // the writer wants nothing more
    bool finished;    // the reader has ended the stream with code and detail
    bool readerWaits; // for room
    bool writerWaits; // for a piece
    Code code;
    char detail[DetailCapacity];
};

// False when no monitor can be made for a queue that two threads are to share.
bool InitQueue(PieceQueue& q, bool shared);
void ReleaseQueue(PieceQueue& q); // frees the pieces left

// The reader's side. Push waits while the queue is full, until it is half empty again (so that
// the two sides wake each other once a stretch of pieces, not once a piece); it takes the piece in
// every case and gives false when the writer has stopped (the piece is then freed).
bool Push(PieceQueue& q, Piece* p);
void FinishStream(PieceQueue& q, Code code, const char* detail);

// How long the writing side waits at once for the reader or the writer threads before it answers
// the window again (or reads a piece itself, without a reader thread).
const uint32_t PollMs = 30;

// The writer's side. Pop gives the next piece, or 0 when none came within waitMs (without a
// monitor, or with waitMs 0: none is there); *end is set when the stream is over and nothing is
// left, with code and detail in the queue.
Piece* Pop(PieceQueue& q, uint32_t waitMs, bool* end);
void StopReader(PieceQueue& q);

} // namespace stub

#endif
