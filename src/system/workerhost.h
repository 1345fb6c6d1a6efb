// The host calls of worker threads. Unlike the rest of the host layer they
// never act on an interrupt and never reach the error routine: a worker
// reports a failure by its return value to the main thread, which decides.
// The main thread alone takes the signals. Also the main thread's check
// that memory holds one more worker.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace quirn {

// What a worker of the packing or the decoding pool takes beside its
// thread's stack (its coder's tables and its streams' buffers, about half
// of this), with what the run's own thread may still need.
constexpr size_t WORKER_MEMORY = 3u << 20;

// Whether the memory the process may still take holds a new thread's stack
// and WORKER_MEMORY more: a pool makes a worker only then, so that a run
// short of memory goes on with fewer workers, or with none.
bool roomForWorker();

// Reads count bytes from the file's position on; returns what was read,
// short at the end of the file, or -1 on a host failure.
int workerRead(int fd, void *buffer, int count);

// Writes all count bytes; false when the file does not take them all.
bool workerWriteAll(int fd, const void *buffer, int count);

// Reads count bytes of the file at offset (the file's own position is left
// alone, so several threads can read one handle); returns what was read,
// short at the end of the file, or -1 on a host failure.
int workerReadAt(int fd, void *buffer, int count, int64_t offset);

// Writes count bytes as hwrite does: a full disk or a file-size limit stops
// it short, with what still fits written; -1 on another host failure.
int workerWrite(int fd, const void *buffer, int count);

// Creates name in the directory dir as a new file for reading and writing,
// exclusively: never over anything of that name, never through a link; -1
// when something has the name or the file cannot be made.
int workerCreateAt(int dir, const char *name);

// Closes a file that workers were writing and deletes it (name in the
// directory dir, whose handle is closed too), letting failures be: the run
// is ending already.
void workerDiscard(int fd, int dir, const char *name);

// Every signal is held back in the calling thread while this lives; a
// thread started meanwhile keeps them held back for good.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t saved_;
};

}  // namespace quirn
