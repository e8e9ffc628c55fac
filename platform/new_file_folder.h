// A folder in which a run makes many new empty files one after another (the placeholders of an
// import). DOS names ignore letter case and Linux names do not, so a new name must first be
// looked for in every letter case; doing that by reading the folder for each file would make a
// run into a folder of n files cost n * n. Here the folder is read once, and its names (folded to
// one letter case) are kept and extended by every file the run makes.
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

 private:
  std::string hostFolder_;
  std::unordered_set<std::string> foldedNames_;
  bool open_ = false;
};

}  // namespace platform
