#pragma once
// The chat's mention beep, played by the launcher through the desktop's sound: the page only
// asks for it. Setting up sound inside the web view holds the page's thread for a long moment
// the first time (the media library starts and reads or builds its registry there), so the
// player's first mention would freeze the window; here it costs a thread of its own, one at a
// time for the whole process.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/runtime/command.hpp"
#include "app/runtime/main_loop.hpp"

namespace obryn {

// Samples a second of the beep.
inline constexpr int kBeepRate = 22050;

// The beep as a WAV file (16-bit mono PCM): a sine tone of 880 Hz at once and one of 1,320 Hz
// 0.12 s later; each rises from a gain of 0.0001 to 0.25 within 0.01 s, falls back to 0.0001
// by 0.11 s after its start and stops 0.12 s after its start.
std::string mention_beep_wav();

// Plays the beep through the desktop's sound output and answers true once it ended; false when
// nothing could sound: no media library, no sound output (the library would play into a dummy
// one), a failure, or no end within a second of its own length (a stalled sound server).
// Blocks at most about that long.
bool play_mention_beep();

// One beep at a time: a mention that comes while one sounds joins it and is answered with its
// outcome, so a burst of mentions costs one player and one thread.
class MentionBeeps : public std::enable_shared_from_this<MentionBeeps> {
 public:
  using Player = std::function<bool()>;
  explicit MentionBeeps(Player play = play_mention_beep) : play_(std::move(play)) {}

  // Answers `reply` with whether the beep sounded: the one sounding now, or a new one played on
  // `tasks` (in the caller without a pool).
  void ask(const std::shared_ptr<TaskPool>& tasks, std::shared_ptr<Reply> reply);

 private:
  void sound();

  Player play_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Reply>> waiting_;  // the beep sounding now answers them all
  bool sounding_ = false;
};

// Answers whether the beep sounded (the page ignores either answer).
void cmd_chat_beep(const std::shared_ptr<App>& app, const Args& args, std::shared_ptr<Reply> reply);

}  // namespace obryn
