// The pool of writer threads (see sfxwriters.h).
#include "sfxwriters.h"

#include <stdlib.h>
#include <string.h>

namespace stub {

FileJob* NewJob(Piece* start, uint32_t index) {
    FileJob* job = static_cast<FileJob*>(malloc(sizeof(FileJob)));
    if (!job) return 0;
    memset(job, 0, sizeof *job);
    job->index = index;
    job->start = start;
    job->bytes = sizeof(FileJob) + sizeof(Piece) + start->length;
    return job;
}

void AddData(FileJob* job, Piece* data) {
    AppendLinked(job->data, job->lastData, data);
    job->bytes += sizeof(Piece) + data->length;
}

void FreeJob(FileJob* job) {
    if (!job) return;
    while (job->data) {
        Piece* p = job->data;
        job->data = p->next;
        FreePiece(p);
    }
    FreePiece(job->start);
    free(job);
}

namespace {

// With the lock held: the jobs no writer has taken are handed back.
void GiveBackWaiting(WriterPool& pool) {
    while (pool.head) {
        FileJob* job = pool.head;
        pool.head = job->next;
        FreeJob(job);
        ++pool.given;
    }
    pool.tail = 0;
    pool.queued = 0;
}

// With the lock held: keeps the failure if it is the first in archive order.
void NoteFailure(WriterPool& pool, uint32_t index, Code code, const char* detail) {
    if (pool.failed && pool.failIndex < index) return;
    pool.failed = true;
    pool.failIndex = index;
    pool.failCode = code;
    CopyDetail(pool.failDetail, detail);
}

void RunWriter(void* context) {
    WriterPool& pool = *static_cast<WriterPool*>(context);
    char detail[DetailCapacity];
    osfs::Enter(pool.monitor);
    for (;;) {
        while (!pool.head && !pool.quit)
            osfs::Wait(pool.monitor);
        if (!pool.head) break;
        FileJob* job = pool.head;
        pool.head = job->next;
        if (!pool.head) pool.tail = 0;
        pool.queued -= job->bytes;
        ++pool.busy;
        osfs::WakeAll(pool.monitor);
        osfs::Leave(pool.monitor);

        detail[0] = 0;
        Code code = pool.write(job, detail);
        int64_t bytes = 0;
        uint32_t pieces = 0;
        for (Piece* p = job->data; p; p = p->next, ++pieces)
            bytes += p->length;
        uint32_t index = job->index;
        FreeJob(job);

        osfs::Enter(pool.monitor);
        --pool.busy;
        if (code == 0) {
            pool.written += bytes;
            pool.pieces += pieces;
        } else {
            NoteFailure(pool, index, code, detail);
            GiveBackWaiting(pool);
        }
        osfs::WakeAll(pool.monitor);
    }
    osfs::Leave(pool.monitor);
}

} // namespace

bool StartPool(WriterPool& pool, int count, WriteJobFunction write) {
    memset(&pool, 0, sizeof pool);
    pool.write = write;
    pool.monitor = osfs::NewMonitor();
    if (!pool.monitor) return false;
    if (count > MaxWriters) count = MaxWriters;
    for (int i = 0; i < count; ++i) {
        pool.threads[pool.count] = osfs::StartThread(RunWriter, &pool);
        if (pool.threads[pool.count]) ++pool.count;
    }
    if (pool.count == 0) {
        osfs::FreeMonitor(pool.monitor);
        pool.monitor = 0;
        return false;
    }
    return true;
}

bool HandOver(WriterPool& pool, FileJob* job, uint32_t waitMs) {
    osfs::Enter(pool.monitor);
    if (!pool.failed && pool.queued > 0 && pool.queued + job->bytes > PoolLimit)
        osfs::WaitFor(pool.monitor, waitMs);
    bool taken = pool.failed || pool.queued == 0 || pool.queued + job->bytes <= PoolLimit;
    if (taken && pool.failed) {
        FreeJob(job); // no file is started after a failure
        ++pool.given;
    } else if (taken) {
        AppendLinked(pool.head, pool.tail, job);
        pool.queued += job->bytes;
        osfs::WakeAll(pool.monitor);
    }
    osfs::Leave(pool.monitor);
    return taken;
}

bool WaitIdle(WriterPool& pool, uint32_t waitMs) {
    osfs::Enter(pool.monitor);
    if (pool.head || pool.busy) osfs::WaitFor(pool.monitor, waitMs);
    bool idle = !pool.head && !pool.busy;
    osfs::Leave(pool.monitor);
    return idle;
}

int64_t WrittenBytes(WriterPool& pool, uint32_t* pieces, bool* failed) {
    osfs::Enter(pool.monitor);
    int64_t written = pool.written;
    *pieces = pool.pieces;
    *failed = pool.failed;
    osfs::Leave(pool.monitor);
    return written;
}

void StopPool(WriterPool& pool) {
    if (!pool.monitor) return;
    osfs::Enter(pool.monitor);
    pool.quit = true;
    osfs::WakeAll(pool.monitor);
    osfs::Leave(pool.monitor);
    for (int i = 0; i < pool.count; ++i)
        osfs::JoinThread(pool.threads[i]);
    pool.count = 0;
    GiveBackWaiting(pool);
    osfs::FreeMonitor(pool.monitor);
    pool.monitor = 0;
}

} // namespace stub
