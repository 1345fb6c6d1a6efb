#include "system/qrnxtext.h"

#include <cstdio>

#include "system/error.h"

namespace quirn {

const ErrorInfo err00 = {1, "Internal error"};
const ErrorInfo err01 = {2, "Out of memory"};
const ErrorInfo err02 = {3, "Out of disk space"};
const ErrorInfo err03 = {4, "Cannot open archive file %s"};
const ErrorInfo err04 = {5, "Cannot open temp file"};
const ErrorInfo err05 = {6, "Path %s not found"};
const ErrorInfo err06 = {7, "Cannot access base directory"};
const ErrorInfo err07 = {8, "Cannot create directory %s"};
const ErrorInfo err08 = {9, "Stopped at user request"};
const ErrorInfo err09 = {10, "File error"};
const ErrorInfo err10 = {11, "Archive directory corrupted"};
const ErrorInfo err11 = {100, "Path %s too long"};
const ErrorInfo err12 = {100, "Path %s... too long"};
const ErrorInfo err13 = {100, "Path %s%s too long"};
const ErrorInfo err14 = {100, "Path %s%s... too long"};
const ErrorInfo err15 = {100, "Path %s/%s too long"};
const ErrorInfo err16 = {101, "Cannot override base path"};
const ErrorInfo err17 = {102, "Too many levels of directory nesting"};
const ErrorInfo err18 = {103, "%s%d errors detected in script file"};
const ErrorInfo err19 = {104, "Not an QUIRN archive"};
const ErrorInfo err20 = {106, "No matching files on disk"};
const ErrorInfo err21 = {106, "No matching files in archive"};
const ErrorInfo err22 = {106, "No matching archives found"};
const ErrorInfo err23 = {105, "Bad keyfile"};
const ErrorInfo err24 = {107, "Unknown command '%s'"};
#ifndef QUIRN16
const ErrorInfo err25 = {108, "Unknown directory option '%c'"};
#endif
const ErrorInfo err26 = {108, "Unknown overwrite option '%c'"};
const ErrorInfo err27 = {108, "Unknown view option '%c'"};
const ErrorInfo err28 = {108, "Unknown option '%c'"};
const ErrorInfo err29 = {200, "Missing userID for encryption/authentication"};
const ErrorInfo err30 = {200, "Cannot find secret key for userID '%s'"};
const ErrorInfo err31 = {200, "Cannot find secret key - cannot decrypt data"};
const ErrorInfo err32 = {200, "Cannot find public key for userID '%s'"};
const ErrorInfo err33 = {200, "Cannot read random seed file"};
const ErrorInfo err34 = {200, "Passwords not the same"};
const ErrorInfo err35 = {201, "Cannot change deleted archive"};
const ErrorInfo err36 = {201, "Cannot change multipart archive"};
const ErrorInfo err37 = {201, "Cannot change encrypted archive"};
const ErrorInfo err38 = {201, "Cannot change unencrypted archive"};
const ErrorInfo err39 = {201, "Cannot change unit-compressed archive"};
#ifndef QUIRN16
const ErrorInfo err40 = {202, "Long argument format not supported in this version"};
#endif
const ErrorInfo err41 = {203, "Bad wildcard format in %s"};
const ErrorInfo err42 = {203, "Wildcard expression too complex"};
const ErrorInfo err43 = {203, "Cannot use wildcards in external pathname %s"};
const ErrorInfo err44 = {204, "Cannot use both conventional and public-key encryption"};
const ErrorInfo err45 = {205, "Cannot process encrypted archive"};
const ErrorInfo err46 = {200, "Public key for userID '%s' is too large for encryption"};
const ErrorInfo err47 = {204, "Cannot sign multipart archive"};
const ErrorInfo err48 = {200, "Secret key for userID '%s' is too large for signing"};
const ErrorInfo err49 = {12, "Archive %s is in use by another run"};
const ErrorInfo err50 = {10, "Too many open files"};
const ErrorInfo err51 = {13, "Too many files for one archive (the format holds 65,535)"};
const ErrorInfo err52 = {13, "Too many directories for one archive (the format holds 65,535)"};
const ErrorInfo err53 = {13, "Archive would grow past 4 GiB, the format's limit"};
const ErrorInfo err54 = {13, "Too many parts for one archive (at most %d)"};
const ErrorInfo err55 = {108, "Bad volume size '%s' (64k to 4G)"};
const ErrorInfo err56StandardOutputUnwritable = {14, "Cannot write to standard output"};

const char warn00[] = "Warning: Truncated %u bytes of EOF padding\n";
const char warn01[] = "Warning: %s. Continue [y/n] ";
const char warn02[] = "\nWarning: File may be corrupt";
const char warn03[] = "Warning: Cannot find public key - cannot perform authentication check\n";
const char warn04[] = "Warning: Authentication data corrupted - cannot perform authentication check\n";
const char warn05[] = "\nWarning: Archive section too short, skipping...";
const char warn06[] = "Warning: Unknown script command '%s'\n";
const char warn07[] = "Warning: Cannot open data file %s - skipping\n";
const char warn08[] = "Warning: Cannot open script file %s - skipping\n";
const char warn09[] = "Warning: Directory %s conflicts with\n\t existing file - skipping\n";
const char warn10[] = "Warning: %s leads through a symbolic link - skipping\n";
const char warn11[] = "Warning: %s is too large for the archive format (4 GiB)\n";
const char warn12[] = "Warning: the time of %s lies outside 1970 to 2106 and was clamped\n";
const char warn13[] = "Warning: directory loop at %s, skipped\n";
const char warn14[] = "Warning: Cannot make %s - skipping\n";
const char warn15[] = "Warning: The file system refuses extended attributes of %s; they are dropped\n";
const char mesg00[] = "Verify multipart archive authenticity";
const char mesg01[] = "Archive fails authenticity check";
const char mesg02[] = "Verifying archive authenticity - please wait\n";
const char mesg03[] = "Authentication information will be destroyed";
const char mesg04[] = "Archive directory corrupted";
const char mesg05[] = "Archive directory corrupted, probably due to\n\t incorrect password";
const char mesg06[] = "Processing archive directory...";
const char mesg07[] = "%s [y/n] ";
const char mesg08[] = "%s %s [y/n/a] ";
const char mesg09[] = "Skipping %s\n";
const char mesg10[] = "Data is encrypted";
const char mesg11[] = "Cannot process encryption information";
const char mesg12[] = "Cannot open data file";
const char mesg13[] = "Extracting";
const char mesg14[] = " %s as";
const char mesg15[] = " as %s";
const char mesg16[] = "Unknown archiving method";
const char mesg17[] = " - skipping %s";
const char mesg18[] = "Won't overwrite existing file %s\n";
const char mesg19[] = "%s already exists: Enter new filename ";
const char mesg20[] = "Path %s... too long\n";
const char mesg21[] = "already exists - overwrite";
const char mesg22[] = "Extract";
const char mesg23[] = "Display";
const char mesg24[] = "Test";
const char mesg25[] = "\n\tFile tested OK";
const char mesg26[] = "\nHit a key...";
const char mesg27[] = "Adding";
const char mesg28[] = "\nError: ";
const char mesg29[] = "Panic: Error during error recovery";
const char mesg30[] = "Creating directory %s";
const char mesg31[] = "\nProcessing script file %s\n";
const char mesg32[] = "Path %s... too long in line %d\n";
const char mesg33[] = "^ Bad character in filename in line %d\n";
const char mesg34[] = "Maximum level of ";
const char mesg35[] = "Adding directory %s\n";
const char mesg36[] = "Checking directory %s\n";
const char mesg37[] = "Leaving directory %s\n";
const char mesg38[] = "File %s already in archive - skipping\n";
const char mesg39[] = "Add";
const char mesg40[] = "Delete";
const char mesg41[] = "Deleting %s from archive\n";
const char mesg42[] = "Freshen";
const char mesg43[] = "Replace";
const char mesg44[] = "\nArchive is '%s'\n\n";
const char mesg45[] = "Archive is uptodate";
const char mesg46[] = "\nDone";
const char mesg47[] = "\nDirectory: ";
const char mesg48[] = "\n\tCreated %02d/%02d/%02d, %02d:%02d:%02d\n";
const char mesg49[] = "file";
const char mesg50[] = "files";
const char mesg51[] = "\rPassword must be between 8 and 80 characters long";
const char mesg52[] = "Please enter password (8..80 characters): ";
const char mesg53[] = "Please enter secondary password (8..80 characters): ";
const char mesg54[] = "Reenter password to confirm: ";
const char mesg55[] = "Please enter password for secret key (8..80 characters): ";
const char mesg56[] = "Password is incorrect.";
const char mesg57[] = "Warning: Data fails authenticity check!\nBad";
const char mesg58[] = "Good";
const char mesg59[] = " signature from: %s.\n\tSignature made on %02d/%02d/%02d, %02d:%02d:%02d\n";
const char journalRestored[] = "Archive %s put back as it was before an addition that was cut short\n";
const char changeKept[] = "The interrupt came after archive %s was changed: the change is kept\n";
const char mesg60[] = " - One moment...";
const char mesg61[] = "This is part %u of a multipart archive\n";
const char mesg62[] = "Please insert the ";
const char mesg63[] = "next disk";
const char mesg64[] = "previous disk";
const char mesg65[] = "disk containing ";
const char mesg66[] = "part %u";
const char mesg67[] = "the last part";
const char mesg68[] = " of this archive";
const char mesg69[] = " and press a key";
const char mesg70[] = "Continuing... ";
const char mesg71[] = "Passing over socket %s\n";

static const char *const TITLE_TEXT[] = {
    "QUIRN - The multi-system archiver Version 0.78a0.  Release date: 1 Sept 1992",
    "For Amiga, Archimedes, Atari, Macintosh, MSDOS, OS/2, and UNIX",
    "Linux edition: archives are read and written byte for byte as on every other system",
};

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
    "\"data files\" are the files to archive, defaulting to all files if none are",
    "             given.  Wildcards *, ?, [], ^/!, \\ can be used.",
};

std::span<const char *const> titleLines()
{
    return TITLE_TEXT;
}

std::span<const char *const> helpLines()
{
    return HELP_TEXT;
}

}  // namespace quirn
