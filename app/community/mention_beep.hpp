#pragma once
// The chat's mention beep, played by the launcher through the desktop's sound: the page only
// asks for it. Setting up sound inside the web view holds the page's thread for a long moment
// the first time (the media library starts and reads or builds its registry there), so the
// player's first mention would freeze the window; here it costs a thread of its own.
#include <memory>
#include <string>

#include "app/runtime/command.hpp"

namespace obryn {

// Samples a second of the beep.
inline constexpr int kBeepRate = 22050;

// The beep as a WAV file (16-bit mono PCM): a sine tone of 880 Hz at once and one of 1,320 Hz
// 0.12 s later; each rises from a gain of 0.0001 to 0.25 within 0.01 s, falls back to 0.0001
// by 0.11 s after its start and stops 0.12 s after its start.
std::string mention_beep_wav();

// Plays the beep and answers true once it ended, false when it could not start (no media
// library, no sound output: the page ignores either). Runs on a task thread of its own.
Answer cmd_chat_beep(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
