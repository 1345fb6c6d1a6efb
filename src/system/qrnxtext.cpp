/*
 * Keeps the title and help texts as fixed tables of lines and hands each out as a read-only span,
 * so that a caller can loop over either without knowing its length.
 */
#include "system/qrnxtext.h"

namespace quirn {

// The header's comment promises three title lines, so adding or removing one here means changing
// that promise too.
static const char *const TITLE_TEXT[] = {
    "QUIRN - The multi-system archiver Version 0.78a0.  Release date: 1 Sept 1992",
    "For Amiga, Archimedes, Atari, Macintosh, MSDOS, OS/2, and UNIX",
    "Linux edition: archives are read and written byte for byte as on every other system",
};

// The strings end without a newline, so whatever prints them has to add it; a leading \n puts an
// empty line before a new section. Columns are aligned with spaces inside the strings.
static const char *const HELP_TEXT[] = {
    "\nUsage: QUIRN command [options] archive [data files...][@scriptfiles... ]",
    "\nValid QUIRN commands are:",
    " A - Add files          X - Extract files       V - Directory of files",
    " P - View files         D - Delete files        F - Freshen files in archive",
    " R - Replace files      U - Update files        T - Test archive integrity",
    "\nValid QUIRN options are:",
    " -K - Overwrite existing archive       -T - Touch files on extraction",
    " -R - Recurse through subdirectories   -D - Store directories recursed into",
    " -S - Stealth mode                     -A - Store/restore file attributes",
    " -I - Interactive mode                 -L - Add authentication information",
    " -W - Add archive comment              -E - Add error recovery information",
    " -U - Unit compression mode            -C<*> - Encryption opts: see QUIRN.DOC",
    " -B<path>  - Specify base path         -D<*> - Directory options: see QUIRN.DOC",
    " -V<F,D,S> - View opt(Files,Dirs,Sort) -Z<*> - Sys-specific opts: see QUIRN.DOC",
    " -M - Multipart archive on disks       -Zvolume=<size>[k,M,G] - as volumes",
    " -O<N,A,S,P>       - Overwrite options (None, All, Smart, Prompt)",
    " -X<R,Xxx,L,E,P,A> - Xlate opts (smart, CR, Hex lit, LF, EBCDIC, Prime, ASCII)",
    "\n\"archive\" is the QUIRN archive, with a default extension of .QRN",
    "          or - for standard output (A) or standard input (V, T, X, P)",
    "\"data files\" are the files to archive, defaulting to all files if none are",
    "             given.  Wildcards *, ?, [], ^/!, \\ can be used.",
};

std::span<const char *const> titleLines()
{
    // The span takes its length from the array type, 3 here, and points at static storage, so it
    // stays valid for the whole run.
    return TITLE_TEXT;
}

std::span<const char *const> helpLines()
{
    return HELP_TEXT;
}

}  // namespace quirn
