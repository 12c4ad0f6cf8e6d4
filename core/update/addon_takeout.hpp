#pragma once
// Taking one add-on out of the game folder: the one way the update job's sync, the launch
// guard, the retirement of add-ons the catalogue dropped and the removal of the mod take an
// add-on out, whether its last run completed or was cut part-way.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace obryn {

// For each file the add-on's record lists that no other install records (state.json or
// another add-on's record, letter case ignored): when its backup holds the path, the backup's
// copy is put back; otherwise the file is deleted, with or without a digest in the record.
// That deletion never costs the player a file: a backup of every file at the add-on's paths
// that its record does not list yet is taken before a run records them
// (back_up_before_install), so a recorded path the backup lacks held nothing of the player's
// when the add-on's run began, and what stands there now is the add-on's. A path another
// install records is left to it, and its backup copy dropped.
//
// Then the rebuild temporaries beside the recorded files and the record's own temporaries go,
// every file of the backup comes back (restore_backup), the record goes and then the backup
// folder (drop_backup), so nothing of the add-on and no backup stays. Cut at any point (a
// crash, a kill), the record or the backup that the rest needs is still there, and the next
// take-out completes the job; one with no record still puts back and drops a backup left.
// Nothing follows a link in the game folder; failures are passed over. Answers the recorded
// paths where a file of the add-on went, in record order.
std::vector<std::string> take_out_addon(const std::filesystem::path& game, std::string_view id);

}  // namespace obryn
