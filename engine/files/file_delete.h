// Deletes the files that match a pattern whose last part may hold "*" and "?".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quondel {

class FileKeeper;
class FileView;

// True when `name` matches `pattern`: "*" stands for any run of characters,
// "?" for one character; a leading "." is matched only by a "." in the pattern.
bool wildcardMatch(std::string_view pattern, std::string_view name);

// Deletes every directory entry that matches and is not a folder (a symbolic
// link is deleted itself, never its target). Folders before the last part are
// taken literally; the folder is opened once, and everything is checked and
// deleted in the folder that was opened. Throws ScriptError: file not found
// when nothing matches (or the pattern holds a NUL), delete failed naming the
// file that cannot be deleted. Returns the count; `removed`, when given,
// receives the names removed (in their folder), in order.
// With a view (a dry run), nothing is removed: the view's outputs count as
// files, the files it hid do not, and the files matched are hidden in it,
// after the same checks a removal would make; a folder the run would have
// made (see FileView::standIn) holds the outputs written for it. With a
// keeper (a real run), the removals go through it (backups, undo).
int deleteMatching(const std::string& pattern, FileView* view = nullptr,
                   std::vector<std::string>* removed = nullptr, FileKeeper* keeper = nullptr);

// For tests: called once the files to delete are chosen, before any is removed.
extern std::function<void()> deleteChosenHook;

}  // namespace quondel
