// The files of a dry run as its records see them: outputs kept in unnamed
// temporaries that later records read in place of the file, and files a
// "delete" has hidden. Input opening, output commit and delete consult it; a
// script check keeps its outputs to come in one too, without content.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/files/file_identity.h"

namespace quondel {

// Where a name leads once symbolic links are followed, whether or not a file
// is there: the identity of its folder and its last name.
struct Place {
    FileIdentity folder;
    std::string name;
    bool operator==(const Place&) const = default;
    auto operator<=>(const Place& o) const {
        if (auto c = folder.device <=> o.folder.device; c != 0) return c;
        if (auto c = folder.inode <=> o.folder.inode; c != 0) return c;
        return name <=> o.name;
    }
};

// The place of `path` after its symbolic links; false when the folder does
// not exist.
bool placeOf(const std::string& path, Place& place);

class FileView {
public:
    FileView() = default;
    ~FileView();  // closes the temporaries: nothing of them is left
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    // An output of this run, open for reading and writing, never linked; or,
    // for a check that writes nothing, an output to come (fd -1, see expect()).
    struct Written {
        int fd = -1;
        FileIdentity identity;
        mode_t mode = 0;  // the mode the file would have had
    };

    // What stands at a place (a name in a folder, links not followed).
    const Written* written(const Place& place) const;
    bool hidden(const Place& place) const { return hidden_.count(place) != 0; }

    // The output at `place` is the temporary `fd` from now on (the view owns
    // it); the place is no longer hidden.
    void keep(const Place& place, int fd, mode_t mode);
    // The file at `place` is gone for the rest of the run.
    void hide(const Place& place);
    // A check's output to come at `place`, with no content: it counts as a
    // file for lookUp() and for a delete; it is never opened for reading.
    void expect(const Place& place);
    // The names of the outputs kept in `folder`.
    std::vector<std::string> writtenIn(const FileIdentity& folder) const;

    // What a name leads to as the run sees it: the place where following
    // its symbolic links (on the disk) stops, at a place the view holds or at
    // a name that is no link, and what the view holds there.
    struct Found {
        Place place;
        const Written* written = nullptr;
        bool hidden = false;
    };
    // False when a folder on the way does not exist or the links go round.
    bool lookUp(const std::string& path, Found& found) const;

    // A descriptor for reading `path` as the run sees it: a duplicate of the
    // temporary that a name on the way (after links) leads to, -1 when the
    // file is to be opened from the disk; throws ScriptError (file not found)
    // when a name on the way is hidden.
    int openForReading(const std::string& path) const;

    // A folder the run would make (`folder`, ending in "/", as the script's
    // names are joined), which a dry run does not: its outputs are written
    // under `prefix` + their name instead, in the folder's parent.
    void standIn(const std::string& folder, const std::string& prefix);
    // `path` in a stand-in folder, while that folder does not exist: the
    // name its output has (else `path` itself).
    std::string standInPath(const std::string& path) const;
    // The names written in the stand-in folder `folder` (false when it is
    // none).
    bool standInNames(const std::string& folder, std::vector<std::string>& names) const;

private:
    std::map<Place, Written> written_;
    std::set<Place> hidden_;
    std::map<std::string, std::string> standIns_;  // folder -> prefix
};

}  // namespace quondel
