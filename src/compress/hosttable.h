// A table of entries taken once from the host's memory (err01OutOfMemory when there is
// none) and given back with its owner, overwritten first when wiping is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "system/error.h"
#include "system/posix.h"

namespace quirn {

template <typename Entry>
class HostTable {
public:
    explicit HostTable(int32_t entries)
        : bytes_(sizeof(Entry) * static_cast<size_t>(entries)), data_(static_cast<Entry *>(hmalloc(bytes_)))
    {
        if (data_ == nullptr)
            error(err01OutOfMemory);
    }
    ~HostTable()
    {
        if (wipe_)
            std::memset(static_cast<void *>(data_), 0, bytes_);
        hfree(data_);
    }
    HostTable(const HostTable &) = delete;
    HostTable &operator=(const HostTable &) = delete;

    Entry *data() const { return data_; }
    Entry &operator[](int32_t i) const { return data_[i]; }
    void setWipe(bool wipe) { wipe_ = wipe; }

private:
    size_t bytes_;
    Entry *data_;
    bool wipe_ = false;
};

}  // namespace quirn
