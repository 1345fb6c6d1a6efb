// The console on Linux: the screen's size, whether someone is at a
// terminal, and keys and lines typed.
#include "system/hostconsole.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "system/error.h"

namespace quirn {

namespace {

// Reads one byte of standard input; false at its end or on an error.
bool readInputByte(unsigned char &byte)
{
    for (;;) {
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1)
            return true;
        if (got == 0 || errno != EINTR)
            return false;
        checkBreak();
    }
}

// A closed or broken standard input ends the run as the interrupt key does.
[[noreturn]] void endAsInterrupt()
{
    progBreak(SIGINT);
    checkBreak();
    error(err08StoppedAtUserRequest);
}

}  // namespace

ScreenSize getScreenSize()
{
    checkBreak();
    ScreenSize screen;
#ifdef QUIRN16
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        screen.width = size.ws_col;
        screen.height = size.ws_row;
    }
#endif
    return screen;
}

bool isConsole()
{
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

bool isTerminalOutput()
{
    return isatty(STDOUT_FILENO) == 1;
}

int hgetch()
{
    checkBreak();
    struct termios saved {};
    bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    struct termios raw = saved;
    if (terminal) {
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
    }
    for (;;) {
        if (terminal)
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        unsigned char key;
        ssize_t got = read(STDIN_FILENO, &key, 1);
        int readError = errno;
        if (terminal)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        if (got == 1)
            return key;
        if (got == 0 || readError != EINTR)
            endAsInterrupt();
        checkBreak();
    }
}

void hgetline(char *buffer, int size)
{
    checkBreak();
    if (size < 1)
        return;
    int length = 0;
    bool any = false;
    unsigned char byte;
    while (readInputByte(byte)) {
        any = true;
        if (byte == '\n')
            break;
        if (length < size - 1)
            buffer[length++] = static_cast<char>(byte);
    }
    if (!any)
        endAsInterrupt();
    if (length > 0 && buffer[length - 1] == '\r')
        --length;
    buffer[length] = '\0';
}

}  // namespace quirn
