// The queue between the extraction's reader and writer (see sfxqueue.h).
#include "sfxqueue.h"

#include <stdlib.h>
#include <string.h>

namespace stub {

namespace {

// Push adds this sum and Pop subtracts it again, so length must not change while a piece is
// queued.
size_t Footprint(const Piece* p) {
    return sizeof(Piece) + p->length;
}

void Lock(PieceQueue& q) {
    if (q.monitor) osfs::Enter(q.monitor);
}
void Unlock(PieceQueue& q) {
    if (q.monitor) osfs::Leave(q.monitor);
}

} // namespace

Piece* NewPiece(PieceKind kind, uint32_t length) {
    // A path keeps its terminator behind the counted bytes.
    Piece* p = static_cast<Piece*>(malloc(sizeof(Piece) + length + 1));
    if (!p) return 0;
    // Only the piece itself is zeroed; the bytes behind it, a path's terminator included, are the
    // caller's to fill.
    memset(p, 0, sizeof(Piece));
    p->kind = kind;
    p->length = length;
    return p;
}

void CopyDetail(char* out, const char* detail) {
    size_t n = strlen(detail);
    if (n >= DetailCapacity) n = DetailCapacity - 1;
    memcpy(out, detail, n);
    out[n] = 0;
}

void FreePiece(Piece* p) {
    free(p);
}

bool InitQueue(PieceQueue& q, bool shared) {
    memset(&q, 0, sizeof q);
    if (!shared) return true;
    q.monitor = osfs::NewMonitor();
    return q.monitor != 0;
}

// Takes no lock and frees the monitor, so neither side may still be using the queue.
void ReleaseQueue(PieceQueue& q) {
    while (q.head) {
        Piece* p = q.head;
        q.head = p->next;
        FreePiece(p);
    }
    q.tail = 0;
    q.queued = 0;
    osfs::FreeMonitor(q.monitor);
    q.monitor = 0;
}

bool Push(PieceQueue& q, Piece* p) {
    size_t size = Footprint(p);
    Lock(q);
    while (q.monitor && !q.stopped && q.queued > 0 && q.queued + size > QueueLimit) {
        q.readerWaits = true; // cleared by the writer when it wakes this thread
        osfs::Wait(q.monitor);
    }
    q.readerWaits = false;
    bool taken = !q.stopped;
    if (taken) {
        AppendLinked(q.head, q.tail, p);
        q.queued += size;
        if (q.writerWaits) osfs::WakeAll(q.monitor);
    }
    Unlock(q);
    if (!taken) FreePiece(p);
    return taken;
}

void FinishStream(PieceQueue& q, Code code, const char* detail) {
    Lock(q);
    q.finished = true;
    q.code = code;
    CopyDetail(q.detail, detail);
    if (q.writerWaits) osfs::WakeAll(q.monitor);
    Unlock(q);
}

Piece* Pop(PieceQueue& q, uint32_t waitMs, bool* end) {
    Lock(q);
    if (!q.head && !q.finished && q.monitor && waitMs > 0) {
        q.writerWaits = true;
        osfs::WaitFor(q.monitor, waitMs);
        q.writerWaits = false;
    }
    Piece* p = q.head;
    if (p) {
        q.head = p->next;
        if (!q.head) q.tail = 0;
        q.queued -= Footprint(p);
        // The reader goes on once half the queue is free, or when it runs dry before that (one
        // piece larger than the limit waits for an empty queue).
        if (q.readerWaits && (q.queued <= QueueLimit / 2 || !q.head)) {
            q.readerWaits = false;
            osfs::WakeAll(q.monitor);
        }
    }
    *end = !p && q.finished;
    Unlock(q);
    return p;
}

void StopReader(PieceQueue& q) {
    Lock(q);
    q.stopped = true;
    if (q.readerWaits) osfs::WakeAll(q.monitor);
    Unlock(q);
}

} // namespace stub
