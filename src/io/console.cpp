/*
 * Shows the program's text and asks its questions. Ordinary output goes through screen(),
 * questions and errors through alerts(), and both end up on standard error when standard output is
 * kept for data. Names and messages pass through a UTF-8 check that also masks control characters
 * before they are shown. Answers given in confirmSkip() are kept in members, so a reply of "all"
 * outlasts the call.
 */
#include "io/console.h"

#include <cstdio>
#include <cstring>

#include "system/utf8.h"
#include "system/error.h"
#include "system/posix.h"
#include "system/stdstreams.h"

namespace quirn {

namespace {

constexpr int DOT_BYTES = 4096;
// Must agree with the width in the "%-16s " format of printFileName(), whose room for dots is
// worked out from it.
constexpr int NAME_WIDTH = 16;

}  // namespace

std::FILE *Console::screen()
{
    return dataOnly_ ? alerts() : stdout;
}

// Flushing standard output first keeps the two streams in order when both reach the same terminal.
std::FILE *Console::alerts()
{
    std::fflush(stdout);
    return stderr;
}

void Console::repeat(char c, int count)
{
    std::FILE *to = screen();
    for (int i = 0; i < count; ++i)
        std::fputc(c, to);
}

void Console::write(const uint8_t *data, int count)
{
    std::fwrite(data, 1, static_cast<size_t>(count), screen());
}

// An empty message prints nothing. Newline and tab are let through here, unlike in showable(),
// since a message may span lines.
void Console::showEnd(const ProgramExit &exit)
{
    if (exit.message[0] == '\0')
        return;
    std::FILE *to = alerts();
    std::fputs(mesg28Error, to);
    Utf8Check check;
    auto emit = [to](uint8_t c) {
        const bool control = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
        std::fputc(control ? '?' : c, to);
    };
    for (int i = 0; exit.message[i] != '\0'; ++i)
        check.put(static_cast<uint8_t>(exit.message[i]), emit);
    check.finish(emit);
    std::fputc('\n', to);
    flush();
}

void Console::flush()
{
    std::fflush(stdout);
    std::fflush(stderr);
}

// The flush comes first because a failed write of buffered text sets the stream's error mark only
// when the buffer is written out.
bool Console::outputLost()
{
    std::fflush(stdout);
    return std::ferror(stdout) != 0;
}

void Console::waitForKey()
{
    flush();
    hgetch();
}

// Waits for one of the answers (upper-case letters), ignoring other keys.
int Console::readAnswer(const char *answers)
{
    flush();
    for (;;) {
        int key = hgetch();
        if (key >= 'a' && key <= 'z')
            key -= 'a' - 'A';
        // strchr() also finds the closing null of the string, so a key of 0 has to be ruled out
        // before it.
        if (key != '\0' && std::strchr(answers, key) != nullptr)
            return key;
    }
}

// Returns the caller's buffer so that the call can stand inside a print argument list. Reading
// stops after MAX_PATH bytes, and newlines and tabs become question marks too, which keeps a name
// on one line.
const char *showable(const char *text, char *shown)
{
    Utf8Check check;
    int out = 0;
    auto emit = [&](uint8_t c) { shown[out++] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c); };
    for (int i = 0; text[i] != '\0' && i < MAX_PATH; ++i)
        check.put(static_cast<uint8_t>(text[i]), emit);
    check.finish(emit);
    shown[out] = '\0';
    return shown;
}

void Console::reportToStandardError()
{
    // Text still buffered belongs to the old output and must leave before the streams are joined.
    std::fflush(stdout);
    if (!hjoinStandardOutputToError())
        fileError();
    // Standard output is a different target now, so whether progress marks can be drawn is asked
    // again.
    progress_ = isTerminalOutput();
}

void Console::idiotBox(const char *warning)
{
    warn(warn01ContinueQuestion, warning);
    const int key = readAnswer("YN");
    warn("%c\n", key);
    if (key == 'N')
        stopKeepingFile(err08StoppedAtUserRequest);
    warn("\n");
}

// Returns true when the item is to be skipped. Action and name use separate buffers because both
// appear in one message.
bool Console::confirmSkip(const char *action, const char *name, bool showAction)
{
    warn(mesg08YesNoAll, showable(action, shownAction_), showable(name, shownName_));
    const int key = readAnswer("YNA");
    warn("%c", key);
    // One column less than the width, so that the blanks do not wrap onto the next line.
    blankAlertLine(width_ - 1);
    switch (key) {
    case 'N':
        warn(mesg09Skipping, showAction ? shownAction_ : shownName_);
        return true;
    case 'A':
        if (asksEachItem())
            allItems_ = true;
        else
            overwriteAll_ = true;
        return false;
    default:
        return false;
    }
}

// The buffer holds the old name on entry and the typed one on return; it needs room for
// PATH_BUFSIZE bytes.
void Console::getFileName(char *buffer)
{
    warn(mesg19EnterNewName, showable(buffer, shownName_));
    flush();
    char line[PATH_BUFSIZE];
    hgetline(line, PATH_BUFSIZE);
    std::strcpy(buffer, line);
    blankAlertLine(width_ - 1);
}

// Parts are counted from 0 but shown from 1, so part 2 is announced as 3.
void Console::multipartWait(int flags, unsigned part)
{
    if (flags & DISK_NOT_LAST)
        warn(mesg61PartOfMultipart, part + 1);
    else
        warn("\n");
    warn(mesg62PleaseInsert);
    if (flags & DISK_NEXT) {
        warn(mesg63NextDisk);
    } else {
        warn(mesg65DiskContaining);
        if (flags & DISK_LAST)
            warn(mesg67LastPart);
        else
            warn(mesg66PartNumber, part + 1);
        warn(mesg68OfThisArchive);
    }
    warn(mesg69PressAKey);
    waitForKey();
    blankAlertLine(width_ - 1);
    if (flags & DISK_NEXT)
        warn(mesg70Continuing);
}

void Console::printFileName(const char *name, int prefixWidth, int64_t length, bool dots)
{
    if (options_.flags & FLAG_STEALTH)
        return;
    put(' ');
    const char *slash = std::strrchr(name, '/');
    const int s = slash != nullptr ? static_cast<int>(slash - name) : 0;
    int tail = static_cast<int>(std::strlen(name + s));
    if (tail < NAME_WIDTH)
        tail = NAME_WIDTH;
    // With prefixWidth 10 and "docs/readme.txt", s is 4 and the tail of 11 is raised to 16, so 10
    // + 7 + 16 = 33 columns are used. A width of 80 leaves room for 47 dots; a length of 10000
    // asks for 2.
    const int used = prefixWidth + (s != 0 ? s + 3 : 2) + tail;
    const int room = width_ > used ? width_ - used : 0;
    int dotCount = length > 0 ? static_cast<int>(length / DOT_BYTES) : 0;
    if (dotCount > room)
        dotCount = room;
    print("%-16s ", showable(name, shownName_));
    if (!dots) {
        put('\n');
        return;
    }
    if (!progress_)
        return;
    repeat('.', dotCount);
    // Backspaces return the cursor to the first dot, so later progress output can overwrite the
    // row.
    repeat('\b', dotCount);
}

void Console::blankLine(int count)
{
    blank(screen(), count);
}

void Console::blankAlertLine(int count)
{
    blank(alerts(), count);
}

// Ends with a carriage return, leaving the cursor in the first column for the next text.
void Console::blank(std::FILE *to, int count)
{
    std::fputc('\r', to);
    for (int i = 0; i < count; ++i)
        std::fputc(' ', to);
    std::fputc('\r', to);
}

// Steps back over the characters, overwrites them with spaces and steps back again. It is silent
// under the same flag as printFileName(), which would have printed nothing to erase.
void Console::blankChars(int count)
{
    if (options_.flags & FLAG_STEALTH)
        return;
    repeat('\b', count);
    repeat(' ', count);
    repeat('\b', count);
}

}  // namespace quirn
