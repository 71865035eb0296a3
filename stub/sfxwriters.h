// A small pool of writer threads for whole small files. The extraction hands each complete file
// (its start piece and its data, checksum already matched) to the pool in archive order; writers
// take files from one queue in that order, so the files started are always the first ones handed
// over. After a failure no writer takes another file: the files not taken are given back
// (abandoned), and the first failure in archive order is kept with its code and detail.
#ifndef SFXWRITERS_H
#define SFXWRITERS_H

#include <stddef.h>
#include <stdint.h>

#include "osfs.h"
#include "sfxextract.h"
#include "sfxqueue.h"

namespace stub {

struct FileJob {
    FileJob* next;
    uint32_t index; // the file's place in the archive
    Piece* start;   // path and entry
    Piece* data;    // its data pieces in order, linked through next
    Piece* lastData;
    size_t bytes; // what the job holds, pieces included
};

// Writes one job's file; on a failure gives its code and fills detail.
typedef Code (*WriteJobFunction)(FileJob* job, char* detail);

const int MaxWriters = 4;
const size_t PoolLimit = 16u << 20; // bytes of jobs waiting, as QueueLimit

struct WriterPool {
    osfs::Monitor* monitor;
    osfs::Thread threads[MaxWriters];
    int count;
    WriteJobFunction write;
    FileJob* head;
    FileJob* tail;
    size_t queued;
    int busy;        // jobs being written
    bool quit;       // the pool is being taken down
    bool failed;     // a writer failed: no further file is taken
    uint32_t given;  // jobs handed back untaken after a failure
    int64_t written; // bytes written by the writers
    uint32_t pieces; // and the data pieces they came in
    uint32_t failIndex;
    Code failCode;
    char failDetail[DetailCapacity];
};

FileJob* NewJob(Piece* start, uint32_t index); // 0 when memory runs out
void AddData(FileJob* job, Piece* data);
void FreeJob(FileJob* job);

// Starts count writers (at most MaxWriters); false, and no pool, when not even one can start.
bool StartPool(WriterPool& pool, int count, WriteJobFunction write);
// Hands a job over; false (the job still the caller's) when the pool stays full for waitMs.
bool HandOver(WriterPool& pool, FileJob* job, uint32_t waitMs);
// True when no job waits or is being written (waits up to waitMs for that).
bool WaitIdle(WriterPool& pool, uint32_t waitMs);
// The bytes and data pieces written so far, and whether a writer has failed.
int64_t WrittenBytes(WriterPool& pool, uint32_t* pieces, bool* failed);
// Ends the writers after their current files and frees what is left; the pool's failure fields
// stay for the caller.
void StopPool(WriterPool& pool);

} // namespace stub

#endif
