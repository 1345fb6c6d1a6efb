// The questions the program asks on the console and the line that shows a
// file's name with its progress dots. Answers are single keys, compared in
// upper case and echoed here; questions are asked also in stealth mode.
#pragma once

#include <cstdint>
#include <cstdio>

#include "io/sink.h"
#include "system/options.h"

namespace quirn {

// Names come from disks and archives; they are shown with the characters
// that would steer the terminal (bytes below 0x20, and 0x7F) replaced by
// '?'. Copies at most MAX_PATH characters of text into shown (PATH_BUFSIZE
// bytes) and returns it.
const char *showable(const char *text, char *shown);

// Text for the console: written to standard output as it comes, in step
// with everything else printed there.
class ConsoleText final : public ByteSink {
public:
    void write(const uint8_t *data, int count) override
    {
        std::fwrite(data, 1, static_cast<size_t>(count), stdout);
    }
};

// A pause: shows what was written and waits for a key, which is dropped.
void waitForKey();

class Console {
public:
    // Stealth mode keeps the name lines quiet; interactive mode and the
    // overwrite options hold until the user answers "a".
    explicit Console(const Options &options) : options_(options) {}

    // The width of the screen in characters.
    void setWidth(int width) { width_ = width; }
    int width() const { return width_; }

    // Progress marks (the dots of a name line, "o" and "O" over them) are
    // drawn only where they can be drawn over: on a terminal. Into a pipe or
    // a file the lines come without them.
    void setProgress(bool shown) { progress_ = shown; }
    bool showsProgress() const { return progress_; }

    // Everything the console shows goes to standard error from now on, with
    // progress marks when that is a terminal: standard output carries the
    // bytes of an archive.
    void reportToStandardError();

    // "<question> [y/n] ": 1 for yes, 0 for no.
    int confirmAction(const char *question);

    // "Warning: <warning>. Continue [y/n] ": returns on yes; no keeps the
    // file a failure would delete and ends the run with err08StoppedAtUserRequest.
    void idiotBox(const char *warning);

    // "<action> <name> [y/n/a] ": true when the item is to be skipped. "a"
    // turns interactive mode off, or when it is off answers every further
    // overwrite question with yes. A refusal names the action when
    // showAction is set, else the name.
    bool confirmSkip(const char *action, const char *name, bool showAction);

    // Every item is asked about (-I), until the answer "a".
    bool asksEachItem() const { return (options_.flags & FLAG_INTERACTIVE) && !allItems_; }
    // An existing file is overwritten without a question: -OA, or the
    // answer "a" to an overwrite question.
    bool overwritesAll() const { return (options_.overwriteFlags & OVERWRITE_ALL) || overwriteAll_; }

    // Asks for a new name for the file named in buffer (PATH_BUFSIZE bytes)
    // and puts the typed line, at most MAX_PATH characters of it, into
    // buffer.
    void getFileName(char *buffer);

    // Shows the name behind the prefix the caller printed (prefixWidth
    // characters), then with dots one '.' for every 4096 bytes of length,
    // as far as the screen has room, and the cursor back on the first of
    // them; without dots a line end. Nothing in stealth mode.
    void printFileName(const char *name, int prefixWidth, int64_t length, bool dots);

    // The disk questions of a multipart archive, answered by any key:
    // DISK_NOT_LAST says which part the disk offered holds, DISK_NEXT asks
    // for a fresh disk to write on, DISK_LAST for the disk with the last
    // part, and otherwise the disk with the part numbered part.
    static constexpr int DISK_NOT_LAST = 0x01;
    static constexpr int DISK_NEXT = 0x02;
    static constexpr int DISK_LAST = 0x08;
    void multipartWait(int flags, unsigned part);

    // Erases the current line, count characters wide.
    void blankLine(int count);

    // Erases the count characters before the cursor, except in stealth mode.
    void blankChars(int count);

private:
    const Options &options_;
    // The answers "a" of the run: to a question of -I, to an overwrite
    // question.
    bool allItems_ = false;
    bool overwriteAll_ = false;
    int width_ = 80;
    bool progress_ = true;
    // Path buffers are written before they are read: left uninitialised,
    // the pages a run never uses cost no memory.
    char shownAction_[PATH_BUFSIZE];
    char shownName_[PATH_BUFSIZE];
};

}  // namespace quirn
