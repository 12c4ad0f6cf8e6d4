#pragma once
// A download through the page on the path players run: Play is pressed by a click through the X
// server and the launcher installs the mod from a loopback mirror while the page draws every
// progress report; prints the page's longest main-thread stall during the job and the memory of
// the launcher's processes once it has been idle after it.
#include <string>

namespace obryn::bench {

// Answers false when the run could not be made (its reason is printed).
bool download_run(const std::string& program);

}  // namespace obryn::bench
