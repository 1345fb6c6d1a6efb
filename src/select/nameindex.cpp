/*
 * Sorts the entries and names of a data-file list into hash tables for literal text and vectors
 * for patterns, so a lookup tests only the patterns one by one. The tables hold pointers and
 * string views into the list, so it must outlive them unchanged. Nothing is emptied before a
 * build, so a second one would add every name again.
 */
#include "select/nameindex.h"

#include <cstdint>

#include "select/wildcard.h"

namespace quirn {

namespace {

// Hash and equality must fold alike, or equal keys could land in different buckets: "Ab" and "aB"
// both count as "AB".
char folded(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A directory part as it is matched against a directory's path.
const char *matchedDirPart(const DataFilePath *entry)
{
    // "/src" and "src" both give "src", hence a multimap for the directories.
    return entry->filePath[0] == '/' ? entry->filePath + 1 : entry->filePath;
}

}  // namespace

size_t FoldedHash::operator()(std::string_view name) const
{
    // FNV-1a over the folded bytes.
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(folded(c));
        hash *= 1099511628211ULL;
    }
    return static_cast<size_t>(hash);
}

bool FoldedEqual::operator()(std::string_view a, std::string_view b) const
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (folded(a[i]) != folded(b[i]))
            return false;
    return true;
}

void NameSet::add(const DataFileName *name)
{
    if (name->exact)
        exact_.emplace(name->fileName, name);
    else if (!name->hasWildcards)
        plain_.emplace(name->fileName, name);
    else
        patterns_.push_back(name);
}

void NameIndex::build(const DataFileList &list)
{
    for (const DataFilePath *entry = list.first(); entry != nullptr; entry = entry->next) {
        NameSet &names = byEntry_[entry];
        for (const DataFileName *name = entry->fileNames; name != nullptr; name = name->next) {
            names.add(name);
            all_.add(name);
        }
        // A directory taken literally has this flag false even if its name holds '[', so it is
        // found by its text.
        if (entry->hasWildcards)
            patternDirs_.push_back(entry);
        else
            plainDirs_.emplace(matchedDirPart(entry), entry);
    }
    built_ = true;
}

void NameIndex::entriesFor(const char *path, std::vector<const DataFilePath *> &entries) const
{
    entries.clear();
    for (auto [at, end] = plainDirs_.equal_range(path); at != end; ++at)
        entries.push_back(at->second);
    for (const DataFilePath *entry : patternDirs_)
        if (matchString(matchedDirPart(entry), path, true))
            entries.push_back(entry);
}

}  // namespace quirn
