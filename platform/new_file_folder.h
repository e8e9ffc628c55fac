// A folder in which a run makes many new empty files one after another (the placeholders of an
// import). DOS names ignore letter case and Linux names do not, so a new name must first be
// looked for in every letter case; doing that by reading the folder for each file would make a
// run into a folder of n files cost n * n. Here the folder is read once, and of its names only
// those with a small letter are kept (folded to one letter case), so that memory does not grow
// with the folder or the listing: a name in capitals (as the board stores names) is found by the
// exclusive create itself, and a new name with small letters is also looked for in capitals.
//
// A file of the same name is never cut or replaced: an existing name in any letter case counts as
// there, and the create itself is exclusive and follows no link (O_CREAT | O_EXCL | O_NOFOLLOW),
// so a file that another program made meanwhile under exactly that name stays too. A file that
// another program makes meanwhile under the same name in another letter case is not seen.
#pragma once
#include <string>
#include <string_view>
#include <unordered_set>

namespace platform {

class NewFileFolder {
 public:
  // Resolves the DOS folder name once ("C:\FILES", "AREA01\", or "" for the current folder) and
  // reads its names. Returns an errno-style code; `folderMissing` tells "path not found".
  int Open(std::string_view dosFolder, bool& folderMissing);
  bool IsOpen() const { return open_; }

  // Creates the empty file `name` (one name, no folder part) in the folder and closes it at once,
  // unless the name is there already in any letter case (`existed` then, and nothing is touched).
  // Returns an errno-style code. REQUIRES: IsOpen().
  int CreateEmpty(std::string_view name, bool& existed);

  // How many names with small letters are kept (for tests of the memory this takes).
  size_t KeptNames() const { return foldedNames_.size(); }

 private:
  std::string hostFolder_;
  std::unordered_set<std::string> foldedNames_;  // names with a small letter, folded
  bool open_ = false;
};

}  // namespace platform
