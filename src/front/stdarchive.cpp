/*
 * Carries an archive over the standard streams. For output, the archive gets its own duplicate of
 * standard output while console text moves to standard error; for input, the whole stream is
 * copied to a scratch file that can be seeked. Failures go to the error functions, not into a
 * return value.
 */
#include "front/stdarchive.h"

#include <cctype>
#include <cstring>

#include "front/cli.h"
#include "io/fastio.h"
#include "system/error.h"
#include "system/posix.h"
#include "system/qrnxtext.h"
#include "system/stdstreams.h"

namespace quirn {

bool isStandardStreamName(const char *name)
{
    return std::strcmp(name, STANDARD_STREAM_NAME) == 0;
}

bool addsToStandardOutput(int argc, char **argv)
{
    // The count is tested first, so argv[1] is there to read. The command must be one letter: "a"
    // and "A" pass, "AB" does not.
    if (argc <= 2 || std::toupper(static_cast<unsigned char>(argv[1][0])) != 'A' || argv[1][1] != '\0')
        return false;
    const char *archive = archiveArgument(argc, argv);
    return archive != nullptr && isStandardStreamName(archive);
}

int takeStandardOutput(Console &console)
{
    // An archive's bytes are no text for a terminal to interpret.
    if (isTerminalOutput())
        error(err62StandardOutputTerminal);
    // A closed standard output cannot be written.
    const int fd = hduplicateStandardOutput();
    if (fd == -1)
        fileError();
    // Must follow the duplication: this call redirects standard output, while fd still leads to
    // the original one.
    console.reportToStandardError();
    return fd;
}

void refuseStandardStream(const Options &options)
{
    char command[] = "command ?";
    const char *use = nullptr;
    if (std::strchr("DFRU", options.command) != nullptr) {
        // The size includes the closing null, so 10 - 2 = 8 is the question mark; D gives "command
        // D".
        command[sizeof command - 2] = options.command;
        use = command;
    } else if (options.multipartFlags & MULTIPART_WRITE) {
        use = options.volumeSize != 0 ? "-Zvolume" : "-M";
    } else if (options.flags & FLAG_MOVE) {
        use = "-F";
    } else if ((options.cryptFlags & SIGN_ARCHIVE) && options.command == 'A') {
        use = "-L";
    }
    if (use != nullptr)
        error(err60StandardStreamRefused, use);
}

void spoolStandardInput(ArchiveState &archive)
{
    // The first read comes before the scratch file is made, which would
    // take the handle of a closed standard input.
    HostBuffer buffer(BUFFERSIZE);
    int got = hread(STANDARD_INPUT, buffer.data(), buffer.size());
    if (got == -1)
        fileError();
    archive.fd = hcreateScratch();
    if (archive.fd == -1)
        error(err04CannotOpenTempFile);
    // A count of 0 is the end of the input, so empty input leaves an empty scratch file.
    while (got > 0) {
        if (hwrite(archive.fd, buffer.data(), got) != got)
            error(err02OutOfDiskSpace);
        got = hread(STANDARD_INPUT, buffer.data(), buffer.size());
        if (got == -1)
            fileError();
    }
    if (hlseek(archive.fd, 0, FILE_BEGIN) != 0)
        fileError();
}

}  // namespace quirn
