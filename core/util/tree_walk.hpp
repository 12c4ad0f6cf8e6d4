#pragma once
// The one walk below a folder of the game folder that deletes, moves aside or collects: the mod's
// folders at removal, the launcher's cache and state folders, an add-on's backup.
//
// The game folder holds the paid game and whatever the player keeps there, and a folder in it may
// be a link or a mount of something else entirely. So the walk follows no link (a link is an
// entry like a file, never entered), never enters a folder on another file system or another
// mount than the one it started on (that folder stays, and is named), and keeps its own stack of
// folders instead of recursing, with a bounded number of them open: no depth of nesting exhausts
// the stack or the descriptors.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace obryn {

// Lists a folder by its descriptor: list_names, or a Disk's list_at.
using ListFn = std::function<std::expected<std::vector<std::string>, std::error_code>(int fd)>;

// What kept an entry where it was: it could not be looked at, opened or listed; it lies on
// another file system or mount (with EXDEV, "Invalid cross-device link"); or it did not go.
enum class TreeStay { unread, elsewhere, undeleted };

// An entry that stayed, its path relative to where the walk was asked to start ("a/b"), and why.
struct TreeFailure {
  std::string path;
  std::error_code error;
  TreeStay what = TreeStay::unread;
  friend bool operator==(const TreeFailure&, const TreeFailure&) = default;
};

// The file system and mount a folder lies on: a bind mount of a folder of the same file system
// shares the device and differs only in the mount.
struct FileSystem {
  dev_t device = 0;
  std::uint64_t mount = 0;  // 0 where the kernel does not tell it
  friend bool operator==(const FileSystem&, const FileSystem&) = default;
};
// Of the file or folder open at `fd`.
std::expected<FileSystem, std::error_code> file_system_of(int fd);

struct TreeSteps {
  ListFn list;  // list_names when empty
  // Each entry that is no folder (a file, a link, anything else), in the folder open at `dir`;
  // answers whether it is gone from there. A failure is the step's own to answer: in its own
  // words, or added to the walk's `stayed` (in the order met).
  std::function<bool(int dir, const std::string& name, const std::string& rel, std::vector<TreeFailure>& stayed)> entry;
  // Whether an entry is left as it is, unwalked and unanswered (its folder then stays too).
  std::function<bool(std::string_view rel)> passed_over;
  // Whether a folder whose entries are all gone goes too.
  bool remove_folders = true;
};

struct TreeWalked {
  bool gone = false;               // the entry the walk started at went
  std::vector<TreeFailure> stayed;  // in the order found
};

// Walks the entry `name` in the folder open at `dir`, `rel` naming it in the answers (the entries
// below it "{rel}/{name}", or just "{name}" for an empty `rel`), on the file system and mount of
// `dir`.
// An entry that cannot be looked at, a folder that does not open or cannot be listed, a folder on
// another file system or mount, and a folder emptied that does not go stay, each in `stayed`; a
// folder with an entry that stayed stays without a word of its own. Gone already is gone.
TreeWalked walk_tree(int dir, const std::string& name, const std::string& rel, const TreeSteps& steps);

// The steps that delete every entry (a link itself), each folder listed with `list`; a file that
// does not go is added to the walk's `stayed`.
TreeSteps deleting_steps(const ListFn& list = {});

// Deletes the entry `name` in the folder `dir` with everything below it (a link is deleted
// itself), each folder listed with `list`. Gone already is success; otherwise the first entry that
// stayed is the answer ("a/b" relative to `dir`), the rest still tried, and every entry that
// stayed is added to `stayed` when given.
std::optional<TreeFailure> delete_tree_at(int dir, const std::string& name, const ListFn& list = {},
                                          std::vector<TreeFailure>* stayed = nullptr);

}  // namespace obryn
