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
    ++job->pieces;
    job->bytes += sizeof(Piece) + data->length;
}

namespace {

void FreeData(FileJob* job) {
    while (job->data) {
        Piece* p = job->data;
        job->data = p->next;
        FreePiece(p);
    }
    job->lastData = 0;
}

// With the lock held: whether a writer has a job to take.
bool JobToTake(const WriterPool& pool) {
    return pool.waiting && !pool.failed;
}

// Writes one job with the lock released; its data is freed as soon as it is written, the rest of
// it stays until the extraction takes it back.
void WriteOne(WriterPool& pool, FileJob* job) {
    Code code = pool.write(job);
    int64_t bytes = 0;
    for (Piece* p = job->data; p; p = p->next)
        bytes += p->length;
    FreeData(job);

    osfs::Enter(pool.monitor);
    --pool.busy;
    job->state = JobDone;
    job->code = code;
    if (code == 0) {
        job->writtenBytes = bytes;
        job->writtenPieces = job->pieces;
    } else {
        pool.failed = true;
    }
    osfs::WakeAll(pool.monitor);
}

void RunWriter(void* context) {
    WriterPool& pool = *static_cast<WriterPool*>(context);
    osfs::Enter(pool.monitor);
    for (;;) {
        while (!JobToTake(pool) && !pool.quit)
            osfs::Wait(pool.monitor);
        if (!JobToTake(pool)) break;
        FileJob* job = pool.waiting;
        pool.waiting = job->next;
        pool.queued -= job->bytes;
        job->state = JobBusy;
        ++pool.busy;
        osfs::WakeAll(pool.monitor);
        osfs::Leave(pool.monitor);
        WriteOne(pool, job); // comes back with the lock held
    }
    osfs::Leave(pool.monitor);
}

} // namespace

void FreeJob(FileJob* job) {
    if (!job) return;
    FreeData(job);
    osfs::Close(job->out);
    FreePiece(job->start);
    free(job);
}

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
    if (taken) {
        AppendLinked(pool.head, pool.tail, job);
        if (!pool.waiting) pool.waiting = job;
        pool.queued += job->bytes;
        osfs::WakeAll(pool.monitor);
    }
    osfs::Leave(pool.monitor);
    return taken;
}

bool WaitIdle(WriterPool& pool, uint32_t waitMs) {
    osfs::Enter(pool.monitor);
    if (JobToTake(pool) || pool.busy) osfs::WaitFor(pool.monitor, waitMs);
    bool idle = !JobToTake(pool) && !pool.busy;
    osfs::Leave(pool.monitor);
    return idle;
}

FileJob* TakeFinished(WriterPool& pool) {
    osfs::Enter(pool.monitor);
    FileJob* job = pool.head;
    if (job && (job->state == JobDone || pool.count == 0)) {
        pool.head = job->next;
        if (!pool.head) pool.tail = 0;
        if (pool.waiting == job) {
            pool.waiting = job->next;
            pool.queued -= job->bytes;
        }
        job->next = 0;
    } else {
        job = 0;
    }
    osfs::Leave(pool.monitor);
    return job;
}

void StopPool(WriterPool& pool) {
    if (!pool.monitor || pool.count == 0) return;
    osfs::Enter(pool.monitor);
    pool.quit = true;
    osfs::WakeAll(pool.monitor);
    osfs::Leave(pool.monitor);
    for (int i = 0; i < pool.count; ++i)
        osfs::JoinThread(pool.threads[i]);
    pool.count = 0;
}

void ReleasePool(WriterPool& pool) {
    if (!pool.monitor) return;
    StopPool(pool);
    while (FileJob* job = TakeFinished(pool))
        FreeJob(job);
    osfs::FreeMonitor(pool.monitor);
    pool.monitor = 0;
}

} // namespace stub
