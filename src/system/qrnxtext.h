// The program's texts: title, help, and the message tables every module
// prints from. Entries are cited by their names (err08StoppedAtUserRequest, warn01ContinueQuestion, mesg46Done).
#pragma once

namespace quirn {

// One entry of the error table: the exit level and the message format.
struct ErrorInfo {
    int exitLevel;
    const char *message;
};

// Error table. The 16-bit deliverable leaves out the entries that no code
// raises (err25UnknownDirectoryOption, err40LongArgumentsUnsupported); their exit levels stay reserved. err00InternalError is a fault
// of the program itself.
extern const ErrorInfo err00InternalError;
extern const ErrorInfo err01OutOfMemory;
extern const ErrorInfo err02OutOfDiskSpace;
extern const ErrorInfo err03CannotOpenArchive;
extern const ErrorInfo err04CannotOpenTempFile;
extern const ErrorInfo err05PathNotFound;
extern const ErrorInfo err06CannotAccessBaseDirectory;
extern const ErrorInfo err07CannotCreateDirectory;
extern const ErrorInfo err08StoppedAtUserRequest;
extern const ErrorInfo err09FileError;
extern const ErrorInfo err10ArchiveDirectoryCorrupted;
extern const ErrorInfo err11PathTooLong;
extern const ErrorInfo err12PathStartTooLong;
extern const ErrorInfo err13JoinedPathTooLong;
extern const ErrorInfo err14JoinedPathStartTooLong;
extern const ErrorInfo err15PathInDirectoryTooLong;
extern const ErrorInfo err16CannotOverrideBasePath;
extern const ErrorInfo err17TooManyNestingLevels;
extern const ErrorInfo err18ScriptFileErrors;
extern const ErrorInfo err19NotAnArchive;
extern const ErrorInfo err20NoMatchingFilesOnDisk;
extern const ErrorInfo err21NoMatchingFilesInArchive;
extern const ErrorInfo err22NoMatchingArchives;
extern const ErrorInfo err23BadKeyFile;
extern const ErrorInfo err24UnknownCommand;
#ifndef QUIRN16
extern const ErrorInfo err25UnknownDirectoryOption;
#endif
extern const ErrorInfo err26UnknownOverwriteOption;
extern const ErrorInfo err27UnknownViewOption;
extern const ErrorInfo err28UnknownOption;
extern const ErrorInfo err29MissingUserId;
extern const ErrorInfo err30NoSecretKeyForUser;
extern const ErrorInfo err31NoSecretKeyToDecrypt;
extern const ErrorInfo err32NoPublicKeyForUser;
extern const ErrorInfo err33CannotReadRandomSeed;
extern const ErrorInfo err34PasswordsDiffer;
extern const ErrorInfo err35CannotChangeDeletedArchive;
extern const ErrorInfo err36CannotChangeMultipartArchive;
extern const ErrorInfo err37CannotChangeEncryptedArchive;
extern const ErrorInfo err38CannotChangeUnencryptedArchive;
extern const ErrorInfo err39CannotChangeUnitCompressedArchive;
#ifndef QUIRN16
extern const ErrorInfo err40LongArgumentsUnsupported;
#endif
extern const ErrorInfo err41BadWildcardFormat;
extern const ErrorInfo err42WildcardTooComplex;
extern const ErrorInfo err43WildcardInExternalPath;
extern const ErrorInfo err44ConventionalAndPublicKey;
extern const ErrorInfo err45CannotProcessEncryptedArchive;
extern const ErrorInfo err46PublicKeyTooLarge;
extern const ErrorInfo err47CannotSignMultipart;
extern const ErrorInfo err48SecretKeyTooLarge;
extern const ErrorInfo err49ArchiveInUse;
extern const ErrorInfo err50TooManyOpenFiles;
// The format's limits: 65,535 file headers, 65,535 directories, 4 GiB of
// archive, 32,767 as the number of the last part.
extern const ErrorInfo err51TooManyFiles;
extern const ErrorInfo err52TooManyDirectories;
extern const ErrorInfo err53ArchivePast4GiB;
extern const ErrorInfo err54TooManyParts;
extern const ErrorInfo err55BadVolumeSize;

// Warning and message tables.
extern const char warn00TruncatedPadding[];
extern const char warn01ContinueQuestion[];
extern const char warn02FileMayBeCorrupt[];
extern const char warn03NoPublicKeyForCheck[];
extern const char warn04AuthenticationDataCorrupted[];
extern const char warn05SectionTooShort[];
extern const char warn06UnknownScriptCommand[];
extern const char warn07CannotOpenDataFile[];
extern const char warn08CannotOpenScriptFile[];
extern const char warn09DirectoryConflictsWithFile[];
extern const char warn10ThroughSymbolicLink[];
extern const char warn11FileTooLarge[];
extern const char warn12TimeClamped[];
extern const char warn13DirectoryLoop[];
extern const char warn14CannotMake[];
extern const char warn15AttributesRefused[];
extern const char mesg00VerifyMultipartAuthenticity[];
extern const char mesg01ArchiveFailsAuthenticity[];
extern const char mesg02VerifyingAuthenticity[];
extern const char mesg03AuthenticationDestroyed[];
extern const char mesg04ArchiveDirectoryCorrupted[];
extern const char mesg05DirectoryCorruptedPassword[];
extern const char mesg06ProcessingDirectory[];
extern const char mesg07YesNo[];
extern const char mesg08YesNoAll[];
extern const char mesg09Skipping[];
extern const char mesg10DataEncrypted[];
extern const char mesg11CannotProcessEncryption[];
extern const char mesg12CannotOpenDataFile[];
extern const char mesg13Extracting[];
extern const char mesg14NameAs[];
extern const char mesg15AsName[];
extern const char mesg16UnknownMethod[];
extern const char mesg17SkippingName[];
extern const char mesg18WontOverwrite[];
extern const char mesg19EnterNewName[];
extern const char mesg20PathStartTooLong[];
extern const char mesg21AlreadyExistsOverwrite[];
extern const char mesg22Extract[];
extern const char mesg23Display[];
extern const char mesg24Test[];
extern const char mesg25TestedOk[];
extern const char mesg26HitAKey[];
extern const char mesg27Adding[];
extern const char mesg28Error[];
extern const char mesg29Panic[];
extern const char mesg30CreatingDirectory[];
extern const char mesg31ProcessingScript[];
extern const char mesg32ScriptPathTooLong[];
extern const char mesg33ScriptBadCharacter[];
extern const char mesg34MaximumLevel[];
extern const char mesg35AddingDirectory[];
extern const char mesg36CheckingDirectory[];
extern const char mesg37LeavingDirectory[];
extern const char mesg38AlreadyInArchive[];
extern const char mesg39Add[];
extern const char mesg40Delete[];
extern const char mesg41Deleting[];
extern const char mesg42Freshen[];
extern const char mesg43Replace[];
extern const char mesg44ArchiveIs[];
extern const char mesg45ArchiveUpToDate[];
extern const char mesg46Done[];
extern const char mesg47Directory[];
extern const char mesg48Created[];
extern const char mesg49File[];
extern const char mesg50Files[];
extern const char mesg51PasswordLength[];
extern const char mesg52EnterPassword[];
extern const char mesg53EnterSecondaryPassword[];
extern const char mesg54ReenterPassword[];
extern const char mesg55SecretKeyPassword[];
extern const char mesg56PasswordIncorrect[];
extern const char mesg57BadSignature[];
extern const char mesg58Good[];
extern const char mesg59SignatureFrom[];
// The journal of an addition that was cut short was applied.
extern const char journalRestored[];
// An interrupt came once the change of the archive was on the disk.
extern const char changeKept[];
extern const char mesg60OneMoment[];
extern const char mesg61PartOfMultipart[];
extern const char mesg62PleaseInsert[];
extern const char mesg63NextDisk[];
extern const char mesg64PreviousDisk[];
extern const char mesg65DiskContaining[];
extern const char mesg66PartNumber[];
extern const char mesg67LastPart[];
extern const char mesg68OfThisArchive[];
extern const char mesg69PressAKey[];
extern const char mesg70Continuing[];
extern const char mesg71PassingOverSocket[];

// Prints the three title lines.
void showTitle();
// Prints the help text and ends the run with exit level 0.
[[noreturn]] void showHelp();

}  // namespace quirn
