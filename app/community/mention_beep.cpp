#include "app/community/mention_beep.hpp"

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "app/app.hpp"
#include "app/process_state.hpp"

namespace obryn {
namespace {

constexpr double kTone = 0.12;     // each tone's length, and the second's start
constexpr double kRise = 0.01;     // to the peak
constexpr double kFall = 0.11;     // back to the floor
constexpr double kFloor = 0.0001;
constexpr double kPeak = 0.25;

// A tone's gain `t` seconds after its start, ramped exponentially as the web view's audio
// graph ramps it.
double gain_at(double t) {
  if (t < kRise) return kFloor * std::pow(kPeak / kFloor, t / kRise);
  if (t < kFall) return kPeak * std::pow(kFloor / kPeak, (t - kRise) / (kFall - kRise));
  return kFloor;
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The media library the web view itself brings (loaded with it, so always there beside it),
// reached by name: the launcher needs no build dependency for a beep.
struct Gst {
  using InitCheck = int (*)(int*, char***, void**);
  using ParseLaunch = void* (*)(const char*, void**);
  using BinGetByName = void* (*)(void*, const char*);
  using SetState = int (*)(void*, int);
  using GetBus = void* (*)(void*);
  using TimedPop = void* (*)(void*, std::uint64_t, int);
  using Unref = void (*)(void*);
  using ObjectSet = void (*)(void*, const char*, ...);
  using MemoryStream = void* (*)(const void*, long, void (*)(void*));
  using MessageStructure = const void* (*)(void*);

  InitCheck init_check = nullptr;
  ParseLaunch parse_launch = nullptr;
  BinGetByName bin_get_by_name = nullptr;
  SetState set_state = nullptr;
  GetBus get_bus = nullptr;
  TimedPop timed_pop = nullptr;
  Unref object_unref = nullptr;
  Unref message_unref = nullptr;
  Unref g_object_unref = nullptr;
  Unref error_free = nullptr;
  ObjectSet g_object_set = nullptr;
  MemoryStream memory_stream = nullptr;
  MessageStructure message_structure = nullptr;

  bool load() {
    const std::array<const char*, 4> libs = {"libgstreamer-1.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0",
                                             "libglib-2.0.so.0"};
    std::array<void*, 4> h{};
    for (std::size_t i = 0; i < libs.size(); ++i) {
      // Already loaded with the web view: this only takes another reference, kept for the
      // program's life (a library's code must not go while a thread may still run in it).
      h[i] = dlopen(libs[i], RTLD_NOW | RTLD_GLOBAL);
      if (!h[i]) return false;
    }
    auto sym = [&](std::size_t lib, const char* name, auto& fn) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h[lib], name));
      return fn != nullptr;
    };
    return sym(0, "gst_init_check", init_check) && sym(0, "gst_parse_launch", parse_launch) &&
           sym(0, "gst_bin_get_by_name", bin_get_by_name) && sym(0, "gst_element_set_state", set_state) &&
           sym(0, "gst_element_get_bus", get_bus) && sym(0, "gst_bus_timed_pop_filtered", timed_pop) &&
           sym(0, "gst_object_unref", object_unref) && sym(0, "gst_mini_object_unref", message_unref) &&
           sym(0, "gst_message_get_structure", message_structure) &&
           sym(1, "g_object_unref", g_object_unref) && sym(1, "g_object_set", g_object_set) &&
           sym(2, "g_memory_input_stream_new_from_data", memory_stream) && sym(3, "g_error_free", error_free);
  }
};

constexpr int kStateChangeFailure = 0;
constexpr int kStateNull = 1;
constexpr int kStateReady = 2;
constexpr int kStatePlaying = 4;
constexpr int kMessageEos = 1;
constexpr int kMessageError = 2;
constexpr int kMessageWarning = 4;
// The beep lasts 0.24 s; past this its output is not playing it (a stalled sound server) and the
// thread is let go.
constexpr std::uint64_t kBeepWaitNs = 1'240'000'000;

// The pipeline while it lives: always brought back to rest and let go.
struct BeepPipeline {
  const Gst& gst;
  void* element;
  void* bus = nullptr;
  ~BeepPipeline() {
    if (bus) gst.object_unref(bus);
    gst.set_state(element, kStateNull);
    gst.object_unref(element);
  }
};

// Whether a message of `types` waits on the bus within `ns`; the message is let go.
bool beep_bus_holds(const Gst& gst, void* bus, std::uint64_t ns, int types) {
  void* msg = gst.timed_pop(bus, ns, types);
  if (!msg) return false;
  gst.message_unref(msg);
  return true;
}

}  // namespace

bool play_mention_beep() {
  Gst gst;
  if (!gst.load()) return false;
  void* error = nullptr;
  if (!gst.init_check(nullptr, nullptr, &error)) {
    if (error) gst.error_free(error);
    return false;
  }
  void* element = gst.parse_launch(
      "giostreamsrc name=src ! wavparse ! audioconvert ! audioresample ! autoaudiosink", &error);
  if (error) gst.error_free(error);
  if (!element) return false;
  const std::string wav = mention_beep_wav();  // outlives the pipeline: the stream reads it in place
  BeepPipeline pipeline{gst, element};
  void* src = gst.bin_get_by_name(element, "src");
  if (!src) return false;
  void* stream = gst.memory_stream(wav.data(), static_cast<long>(wav.size()), nullptr);
  gst.g_object_set(src, "stream", stream, nullptr);
  gst.g_object_unref(stream);
  gst.object_unref(src);
  pipeline.bus = gst.get_bus(element);
  if (!pipeline.bus) return false;
  // The sound output is chosen on the way to READY. When none opens, the library says so with
  // a warning and plays into a dummy output that only keeps time: nothing would sound.
  if (gst.set_state(element, kStateReady) == kStateChangeFailure) return false;
  if (beep_bus_holds(gst, pipeline.bus, 0, kMessageWarning | kMessageError)) return false;
  if (gst.set_state(element, kStatePlaying) == kStateChangeFailure) return false;
  void* msg = gst.timed_pop(pipeline.bus, kBeepWaitNs, kMessageEos | kMessageError);
  if (!msg) return false;
  // Of the two, only the error carries a structure (its error and details).
  const bool ended = gst.message_structure(msg) == nullptr;
  gst.message_unref(msg);
  return ended;
}

std::string mention_beep_wav() {
  const int tone = static_cast<int>(std::lround(kTone * kBeepRate));
  const int samples = 2 * tone;
  std::string out;
  out.reserve(44 + 2 * static_cast<std::size_t>(samples));
  const auto data_bytes = static_cast<std::uint32_t>(2 * samples);
  out += "RIFF";
  put_le(out, 36 + data_bytes, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, kBeepRate, 4);
  put_le(out, 2 * kBeepRate, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, data_bytes, 4);
  for (int i = 0; i < samples; ++i) {
    const double hz = i < tone ? 880.0 : 1320.0;
    const double t = static_cast<double>(i < tone ? i : i - tone) / kBeepRate;
    const double v = gain_at(t) * std::sin(2 * std::numbers::pi * hz * t);
    put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))), 2);
  }
  return out;
}

void MentionBeeps::ask(const std::shared_ptr<TaskPool>& tasks, std::shared_ptr<Reply> reply) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(reply));
    if (sounding_) return;
    sounding_ = true;
  }
  if (!tasks) return sound();
  tasks->spawn([self = shared_from_this()] { self->sound(); });
}

// Plays once, then answers every mention that joined meanwhile; one that comes after the
// answers starts the next beep.
void MentionBeeps::sound() {
  bool played = false;
  try {
    played = play_();
  } catch (...) {
    // Nothing sounded; the mentions are answered all the same.
  }
  std::vector<std::shared_ptr<Reply>> answered;
  {
    std::lock_guard lock(mutex_);
    answered.swap(waiting_);
    sounding_ = false;
  }
  for (const auto& reply : answered) reply->resolve(played);
}

void cmd_chat_beep(const std::shared_ptr<App>& app, const Args&, std::shared_ptr<Reply> reply) {
  app->services.process->mention_beeps->ask(app->services.tasks, std::move(reply));
}

}  // namespace obryn
