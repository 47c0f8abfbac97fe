// The identity of a file on disk (device and inode): two names, or a name and
// an open descriptor, are the same file exactly when their identities are equal.
#pragma once

#include <sys/types.h>

namespace quondel {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

}  // namespace quondel
