// The data-file list as names are looked up in it. A file's or a member's
// name finds the names given without wildcards that take it in one step,
// whatever their number, and is tried against the patterns in their order;
// a directory's path finds the entries of the list whose directory part
// takes it the same way. So marking the members of an archive, or walking
// a tree, takes time in proportion to the members or files, also with a
// list of thousands of names (a shell's expansion, a script from find).
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "select/script.h"

namespace quirn {

// Names keyed as a name without wildcards matches: byte for byte, the
// letters a to z in either case.
struct FoldedHash {
    size_t operator()(std::string_view name) const;
};
struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const;
};

// Some names of the data-file list.
class NameSet {
public:
    void add(const DataFileName *name);

    // note(const DataFileName &) for every name of the set that takes name;
    // true when one does.
    template <typename Note>
    bool forEachMatch(const char *name, Note note) const
    {
        const std::string_view key(name);
        bool matched = false;
        for (auto [at, end] = exact_.equal_range(key); at != end; ++at) {
            matched = true;
            note(*at->second);
        }
        for (auto [at, end] = plain_.equal_range(key); at != end; ++at) {
            matched = true;
            note(*at->second);
        }
        for (const DataFileName *pattern : patterns_) {
            if (nameMatches(*pattern, name)) {
                matched = true;
                note(*pattern);
            }
        }
        return matched;
    }

private:
    // Names taken as they are, byte for byte.
    std::unordered_multimap<std::string_view, const DataFileName *> exact_;
    // Names without wildcards, which ignore case.
    std::unordered_multimap<std::string_view, const DataFileName *, FoldedHash, FoldedEqual> plain_;
    std::vector<const DataFileName *> patterns_;
};

class NameIndex {
public:
    // Indexes list, which stays as it is while the index is used.
    void build(const DataFileList &list);
    bool built() const { return built_; }

    // The names of one entry of the list.
    const NameSet &namesOf(const DataFilePath *entry) const { return byEntry_.at(entry); }
    // Every name of the list, whatever its directory part.
    const NameSet &allNames() const { return all_; }

    // The entries whose directory part takes path (a directory's path
    // without its closing '/'; a leading '/' of a directory part is not
    // looked at), into entries, which is emptied first.
    void entriesFor(const char *path, std::vector<const DataFilePath *> &entries) const;

private:
    bool built_ = false;
    std::unordered_map<const DataFilePath *, NameSet> byEntry_;
    NameSet all_;
    // The entries by directory parts without wildcards, and the others.
    std::unordered_multimap<std::string_view, const DataFilePath *, FoldedHash, FoldedEqual> plainDirs_;
    std::vector<const DataFilePath *> patternDirs_;
};

}  // namespace quirn
