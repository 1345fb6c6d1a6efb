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
constexpr int NAME_WIDTH = 16;

// Waits for one of the answers (upper-case letters), ignoring other keys.
int readAnswer(const char *answers)
{
    std::fflush(stdout);
    for (;;) {
        int key = hgetch();
        if (key >= 'a' && key <= 'z')
            key -= 'a' - 'A';
        if (key != '\0' && std::strchr(answers, key) != nullptr)
            return key;
    }
}

void repeat(char c, int count)
{
    for (int i = 0; i < count; ++i)
        std::putchar(c);
}

}  // namespace

void waitForKey()
{
    std::fflush(stdout);
    hgetch();
}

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
    if (!hjoinStandardOutputToError())
        fileError();
    progress_ = isTerminalOutput();
}

int Console::confirmAction(const char *question)
{
    std::printf(mesg07YesNo, question);
    const int key = readAnswer("YN");
    std::printf("%c\n", key);
    return key == 'Y';
}

void Console::idiotBox(const char *warning)
{
    std::printf(warn01ContinueQuestion, warning);
    const int key = readAnswer("YN");
    std::printf("%c\n", key);
    if (key == 'N')
        stopKeepingFile(err08StoppedAtUserRequest);
    std::putchar('\n');
}

bool Console::confirmSkip(const char *action, const char *name, bool showAction)
{
    std::printf(mesg08YesNoAll, showable(action, shownAction_), showable(name, shownName_));
    const int key = readAnswer("YNA");
    std::putchar(key);
    blankLine(width_ - 1);
    switch (key) {
    case 'N':
        std::printf(mesg09Skipping, showAction ? shownAction_ : shownName_);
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

void Console::getFileName(char *buffer)
{
    std::printf(mesg19EnterNewName, showable(buffer, shownName_));
    std::fflush(stdout);
    char line[PATH_BUFSIZE];
    hgetline(line, PATH_BUFSIZE);
    std::strcpy(buffer, line);
    blankLine(width_ - 1);
}

void Console::multipartWait(int flags, unsigned part)
{
    if (flags & DISK_NOT_LAST)
        std::printf(mesg61PartOfMultipart, part + 1);
    else
        std::putchar('\n');
    std::fputs(mesg62PleaseInsert, stdout);
    if (flags & DISK_NEXT) {
        std::fputs(mesg63NextDisk, stdout);
    } else {
        std::fputs(mesg65DiskContaining, stdout);
        if (flags & DISK_LAST)
            std::fputs(mesg67LastPart, stdout);
        else
            std::printf(mesg66PartNumber, part + 1);
        std::fputs(mesg68OfThisArchive, stdout);
    }
    std::fputs(mesg69PressAKey, stdout);
    std::fflush(stdout);
    hgetch();
    blankLine(width_ - 1);
    if (flags & DISK_NEXT)
        std::fputs(mesg70Continuing, stdout);
}

void Console::printFileName(const char *name, int prefixWidth, int64_t length, bool dots)
{
    if (options_.flags & FLAG_STEALTH)
        return;
    std::putchar(' ');
    const char *slash = std::strrchr(name, '/');
    const int s = slash != nullptr ? static_cast<int>(slash - name) : 0;
    int tail = static_cast<int>(std::strlen(name + s));
    if (tail < NAME_WIDTH)
        tail = NAME_WIDTH;
    const int used = prefixWidth + (s != 0 ? s + 3 : 2) + tail;
    const int room = width_ > used ? width_ - used : 0;
    int dotCount = length > 0 ? static_cast<int>(length / DOT_BYTES) : 0;
    if (dotCount > room)
        dotCount = room;
    std::printf("%-16s ", showable(name, shownName_));
    if (!dots) {
        std::putchar('\n');
        return;
    }
    if (!progress_)
        return;
    repeat('.', dotCount);
    repeat('\b', dotCount);
}

void Console::blankLine(int count)
{
    std::putchar('\r');
    repeat(' ', count);
    std::putchar('\r');
}

void Console::blankChars(int count)
{
    if (options_.flags & FLAG_STEALTH)
        return;
    repeat('\b', count);
    repeat(' ', count);
    repeat('\b', count);
}

}  // namespace quirn
