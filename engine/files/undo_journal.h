// What a run replaces or deletes, kept: backups beside the files ("NAME~",
// "NAME.~N~") and a record of the run's changes that puts them back (undo).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/file_identity.h"

namespace quondel {

enum class BackupMode { None, Simple, Numbered };

// "simple", "numbered" or "none".
bool parseBackupMode(const std::string& text, BackupMode& mode);

// The hidden folder in the processing folder that holds the old files of the
// last run (mode 0700, a hard link to each, so nothing is copied).
inline constexpr const char* kHoldingFolder = ".quondel-undo";

// A file as the record knows it: its identity, size and modification time.
struct FileShot {
    bool present = false;
    FileIdentity id;
    std::uint64_t size = 0;
    std::int64_t seconds = 0;
    long nanoseconds = 0;
    bool operator==(const FileShot&) const = default;
};

// One change of a run, as the record has it: what stood at `name` in the
// folder before and after, and where the old file is held.
struct UndoEntry {
    bool done = false;
    std::string folder;  // the folder's real path
    FileIdentity folderId;
    std::string name;
    std::string shown;  // the file's name as the run showed it
    FileShot before, after;
    std::string held;  // its name in the holding folder; "" for none, "!" when not kept
    FileShot heldShot;
};

// The contract: every change a run makes goes through replace() or remove().
// Before the change, the old file is linked into the holding folder (or, where
// a hard link is impossible, cloned with FICLONE; where neither works a
// warning says so before the change, and undo names the file as one it
// cannot restore), the record gets the change as pending, written atomically
// (temporary, fsync, rename, fsync of the folder); after the change the
// record marks it done. A run killed at any point leaves a record undo can
// use, or none: a pending change is judged by what stands at the name.
// The record is one file per processing folder in $XDG_STATE_HOME/quondel
// (~/.local/state/quondel), named after the folder's device and inode, and
// holds the last run that changed something: a run starts it afresh at its
// first change, and holds its lock until it ends (a second run in the folder
// meanwhile is told it cannot be undone). Backups are made the same way (a link beside the file, or
// a copy where links are impossible) and are changes of the run themselves.
class FileKeeper {
public:
    // `folder` is the processing directory (names are joined to it; the
    // folder is what comes up to its last "/", the current one without);
    // `warn` receives the warning lines.
    FileKeeper(std::string folder, BackupMode backup, bool keepUndo,
               std::function<void(const std::string&)> warn);
    ~FileKeeper();
    FileKeeper(const FileKeeper&) = delete;
    FileKeeper& operator=(const FileKeeper&) = delete;

    // Puts the complete temporary `temp` of folder `dir` in place of `name`
    // there. Returns 0 or the errno of the failed rename;
    // throws ScriptError (naming `shown`) when the record cannot be written,
    // before anything is changed.
    int replace(int dir, const std::string& temp, const std::string& name,
                const std::string& shown);
    // Removes `names` of folder `dir` in order; `shownDir` is put before the
    // names shown. Returns 0, or the errno of the first that failed with its
    // name in `failed` (the later ones stay).
    int remove(int dir, const std::vector<std::string>& names, const std::string& shownDir,
               std::string& failed);

private:
    bool startRecord();
    void hold(int dir, UndoEntry& e);
    void backup(int dir, const std::string& name, const FileShot& old, bool byRename,
                const std::string& shown);
    void writeRecord(const std::string& shown);
    UndoEntry entryFor(int dir, const std::string& name, const std::string& shown);

    std::string folder_;
    BackupMode backup_;
    bool keepUndo_;
    bool started_ = false, failedStart_ = false;
    std::function<void(const std::string&)> warn_;
    int stateDir_ = -1, holdDir_ = -1, procDir_ = -1, lock_ = -1;
    std::string recordName_;
    FileIdentity procId_, holdId_;
    std::vector<UndoEntry> entries_;
    unsigned nextHold_ = 1;
};

// For tests: called with false just before each change of a run (its record
// written as pending) and with true just after it (before it is marked done).
extern std::function<void(bool changed)> keeperChangeHook;

// What an undo puts back (full names as the run showed them).
struct UndoPlan {
    std::vector<std::string> restored;     // replaced or deleted files, back as they were
    std::vector<std::string> removed;      // files the run created, removed
    std::vector<std::string> unavailable;  // files whose old content was not kept
    std::size_t count() const { return restored.size() + removed.size(); }
};

// Whether `folder` (a processing directory, as FileKeeper takes it) has a
// record of its last run.
bool hasUndoRecord(const std::string& folder);
// What undoing the last run in `folder` would do, after every check undo
// makes; throws ScriptError when there is no record or a file it would touch
// has changed since the run (naming it). Nothing is changed.
UndoPlan checkUndo(const std::string& folder);
// Undoes the last run in `folder`: replaced files back, created ones removed,
// deleted ones returned, each by one rename or unlink on the folder's
// descriptor; the record and the holding folder are removed after. Refuses
// as checkUndo does, with nothing changed.
UndoPlan undoLastRun(const std::string& folder);

}  // namespace quondel
