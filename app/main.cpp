#include <cstring>

#include "app/shell/launcher_main.hpp"

// The program takes no options; "--automation" only opens it to a WebDriver session for the
// whole-program tests. Anything else on the command line is ignored.
int main(int argc, char** argv) {
  obryn::LaunchOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  obryn::launcher_main(options);
}
