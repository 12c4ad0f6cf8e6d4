// A busy players' chat through the real program: the launcher with "--automation", driven by
// WebKitWebDriver, signed in against the loopback community service, which pushes chat
// messages on its event stream. Prints figures; asserts nothing.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- build-test/bench/obryn_chat_bench
//       burst: 1,200 messages at 10 a second, then 15 s quiet; then how long the page takes
//       to answer a trivial call, the rows drawn and each process's memory.
//   ... obryn_chat_bench --minutes 30
//       soak: one message every 0.5 s, Online changes every 5 s, the visible tab switched every
//       30 s; each process's memory slope per 10 minutes, the web process's CPU and the longest
//       stall of the page (the slowest trivial call or tab switch).
//   ... obryn_chat_bench --switch
//       language switches with a long chat open: 600 messages fill the list to its bound, then
//       the language goes round the five three times the way the settings menu switches it;
//       each switch's time in the page (script and layout) and until the page answers again.
//   ... obryn_chat_bench --busy [--program PATH]
//       a busy room: 20 messages a second from 300 authors, some mentioning each other; 60 s
//       at the newest, then (in a fresh program) 5 minutes with the list scrolled up to read;
//       the longest stall of the page (the slowest trivial call), the rows drawn and the web
//       process's memory, then how long the view takes to show the newest once scrolled back.
//       PATH runs another build of the launcher (an older one, for comparison).
//   ... obryn_chat_bench --back RATE [--late MS] [--program PATH]
//       a return to the newest at RATE messages a second while the newest read is answered MS
//       late (3000 unless given), then a small scroll up onto the rows that came live, or onto
//       the old rows above them: the longest stall of the page, the ids missing between the
//       rows shown and how far the row being read moved.
//   ... obryn_chat_bench --held RATE [--program PATH]
//       a held list at its bound (1,500 messages) at RATE messages a second: the longest stall
//       of the page during older pages, the read down to the newest and tab switches.
//   ... obryn_chat_bench --stalls [--program PATH]
//       the worst stall of the page (how late its own 20 ms timer ran) beside the idle baseline,
//       for each of: the 50/s stream at the newest; older pages with 1,500 rows held; the
//       return to the newest by the room's tab; tab switches between two busy rooms. A second
//       room runs at 20/s and a trivial call goes through the page every 20 ms throughout. Each
//       stays under 50 ms.
//   ... obryn_chat_bench --mention [--program PATH]
//       the first mentions of the signed-in player after the start, twice: in a program with
//       an empty cache folder (a first-ever start: no sound library registry yet), then in a
//       second program with the cache the first left; for each the slowest trivial call and
//       how late the page's own timer ran, before the mention, after the first and after a
//       second one. Then, in a fresh program, the web view's own audio step by step (an audio
//       context, its resume, its first node), each timed and then watched.
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/chat/chat_modes.hpp"

int main(int argc, char** argv) {
  using namespace obryn::bench::chat;
  int minutes = 0;
  bool stall_kinds = false;
  bool switches = false;
  bool busy_room = false;
  bool mention_first = false;
  bool steps_only = false;
  int back_rate = 0;
  int back_late = 3000;
  int held_rate = 0;
  std::string program = OBRYN_PROGRAM_PATH;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) minutes = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--switch") == 0) switches = true;
    else if (std::strcmp(argv[i], "--busy") == 0) busy_room = true;
    else if (std::strcmp(argv[i], "--stalls") == 0) stall_kinds = true;
    else if (std::strcmp(argv[i], "--mention") == 0) mention_first = true;
    else if (std::strcmp(argv[i], "--steps") == 0) steps_only = true;
    else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) program = argv[++i];
    else if (std::strcmp(argv[i], "--back") == 0 && i + 1 < argc) back_rate = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--late") == 0 && i + 1 < argc) back_late = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--held") == 0 && i + 1 < argc) held_rate = std::atoi(argv[++i]);
  }
  if (stall_kinds) return stalls(program);
  if (held_rate > 0) return held(program, held_rate);
  if (back_rate > 0) return back_to_newest(program, back_rate, back_late);
  if (busy_room) return busy(program);
  if (mention_first) return mentions(program, steps_only);
  if (switches) return lang_switch();
  return minutes > 0 ? soak(minutes) : burst();
}
