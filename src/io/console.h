// Everything the program writes for the user: the console alone writes to
// standard output and standard error. What the user reads as the work goes
// on (the title, the name and progress lines, the listing, "Done") is
// printed, to standard output; errors, warnings and the questions are
// alerts, to standard error, and every alert first flushes what was
// printed, so that on a terminal the two arrive in order. Here too are
// the questions and the line that shows a file's name with its progress
// dots. Answers are single keys, compared in upper case and echoed here;
// questions are asked also in stealth mode.
#pragma once

#include <cstdint>
#include <cstdio>

#include "io/sink.h"
#include "system/error.h"
#include "system/options.h"

namespace quirn {

// Names come from disks and archives; they are shown with the characters
// that would steer the terminal (bytes below 0x20, and 0x7F) replaced by
// '?'. Copies at most MAX_PATH characters of text into shown (PATH_BUFSIZE
// bytes) and returns it.
const char *showable(const char *text, char *shown);

class Console {
public:
    // Stealth mode keeps the name lines quiet; interactive mode and the
    // overwrite options hold until the user answers "a".
    explicit Console(const Options &options) : options_(options) {}
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // What the user reads as the work goes on, formatted as printf does; a
    // text without arguments is written as it is.
    template <typename... Args>
    void print(const char *format, Args... args)
    {
        emit(screen(), format, args...);
    }
    // One character of a name or progress line.
    void put(char c) { std::fputc(c, screen()); }
    // The same character count times.
    void repeat(char c, int count);
    // Bytes as they come (what P shows on a terminal).
    void write(const uint8_t *data, int count);

    // An error, a warning or the text of a question, formatted as print()
    // does.
    template <typename... Args>
    void warn(const char *format, Args... args)
    {
        emit(alerts(), format, args...);
    }

    // The message the run ends with: "\nError: " and its text, with the bytes
    // that would steer the terminal shown as '?' (line ends and tabs of the
    // message itself pass). Nothing for an end without an error.
    void showEnd(const ProgramExit &exit);

    // Shows everything written so far: before a pause, a wait for a key, or
    // a long piece of work.
    void flush();

    // Standard output took nothing more at some point (a closed pipe, a
    // full disk): what was printed since is lost. The run goes on (a change
    // under way is finished) and ends with err56 once it is done.
    bool outputLost();

    // A pause: shows what was written and waits for a key, which is dropped.
    void waitForKey();

    // Standard output carries data alone (what P shows into a pipe or a
    // file): what is printed goes to standard error with the alerts.
    void keepOutputForData() { dataOnly_ = true; }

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

    // Erases the current line of a question, count characters wide.
    void blankAlertLine(int count);

private:
    std::FILE *screen();
    std::FILE *alerts();
    static void blank(std::FILE *to, int count);
    template <typename... Args>
    static void emit(std::FILE *to, const char *format, Args... args)
    {
        if constexpr (sizeof...(Args) == 0)
            std::fputs(format, to);
        else
            std::fprintf(to, format, args...);
    }
    int readAnswer(const char *answers);

    const Options &options_;
    // The answers "a" of the run: to a question of -I, to an overwrite
    // question.
    bool allItems_ = false;
    bool overwriteAll_ = false;
    int width_ = 80;
    bool progress_ = true;
    bool dataOnly_ = false;
    // Path buffers are written before they are read: left uninitialised,
    // the pages a run never uses cost no memory.
    char shownAction_[PATH_BUFSIZE];
    char shownName_[PATH_BUFSIZE];
};

// Text for the console (what P shows on a terminal), written as it comes in
// step with everything else printed.
class ConsoleText final : public ByteSink {
public:
    explicit ConsoleText(Console &console) : console_(console) {}
    void write(const uint8_t *data, int count) override { console_.write(data, count); }

private:
    Console &console_;
};

}  // namespace quirn
