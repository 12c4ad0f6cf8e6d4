/*
 * Serves every bridge call the page makes from scripted fixtures. dispatch sends names under
 * control_prefix to control, which edits the fixture map, the call log and the held list; every
 * other call is logged with a rising sequence number and then answered. An answer settles at once,
 * after a delay through later_, or waits in held_ until release or settle_held. generation_,
 * bumped by page_reloaded, tags each delayed or held reply so that one from an earlier document is
 * dropped instead of settled.
 */
#include "tests/page/harness/fake_backend.hpp"

#include <algorithm>
#include <cstring>

namespace obryn::harness {

namespace {

// Fixture options shared by set_answer and set_failure.
Answer answer_from(const nlohmann::json& args, bool ok, nlohmann::json value) {
  Answer a;
  a.ok = ok;
  a.value = std::move(value);
  // A delay that is not a number is ignored, and a negative one is clamped to 0, e.g. delay -50
  // gives delay_ms 0 and an immediate answer; a hold that is not a boolean leaves hold false.
  if (auto d = args.find("delay"); d != args.end() && d->is_number()) a.delay_ms = std::max(0, d->get<int>());
  if (auto h = args.find("hold"); h != args.end() && h->is_boolean()) a.hold = h->get<bool>();
  return a;
}

std::string text_of(const nlohmann::json& args, const char* key) {
  // Answers an empty string when the key is absent or not a string, so callers test emptiness to
  // mean missing.
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A scripted failure: its text alone, or with a kind and facts when the test gives them.
nlohmann::json failure_of(const nlohmann::json& args) {
  // Without a kind the failure stays a bare string, which settle turns into a text-only Failure;
  // with a kind, facts default to an empty object and a missing text to an empty string.
  if (!args.contains("kind")) return text_of(args, "text");
  return {{"kind", text_of(args, "kind")}, {"facts", args.value("facts", nlohmann::json::object())},
          {"text", text_of(args, "text")}};
}

}  // namespace

bool FakeBackend::dispatch(Invocation& call) {
  // Control calls are recognised by prefix alone: the rest of the name, e.g. "set_answer" from
  // "harness.set_answer", selects the operation, and args that are not an object are replaced by
  // an empty one.
  const std::size_t n = std::strlen(control_prefix);
  if (call.name.compare(0, n, control_prefix) == 0) {
    control(call.name.substr(n), call.args.is_object() ? call.args : nlohmann::json::object(),
            *call.reply);
    return true;
  }
  // Only page calls take a sequence number, so log numbers stay contiguous whatever control
  // traffic runs between them, and settle can name a held call by its number.
  const std::uint64_t seq = next_seq_++;
  calls_.push_back({seq, call.name, call.args});
  answer(call.name, seq, call.reply);
  return true;
}

void FakeBackend::page_reloaded() {
  // Bumping the generation turns pending delayed callbacks into no-ops; held_ is cleared as well,
  // so release and settle_held find nothing from before the reload.
  ++generation_;
  held_.clear();
}

void FakeBackend::settle(const Answer& a, Reply& reply) {
  // A string value rejects with that text; an object rejects with its kind (default "other"),
  // facts and text; any other value rejects with its JSON dump.
  if (a.ok)
    reply.resolve(a.value);
  else
    reply.reject(a.value.is_string()   ? Failure(a.value.get<std::string>())
                 : a.value.is_object() ? Failure(a.value.value("kind", std::string("other")),
                                                 a.value.value("facts", nlohmann::json::object()),
                                                 a.value.value("text", std::string()))
                                       : Failure(a.value.dump()));
}

void FakeBackend::answer(const std::string& cmd, std::uint64_t seq, const std::shared_ptr<Reply>& reply) {
  auto it = answers_.find(cmd);
  // A command without a fixture takes a default Answer: ok, null value, no delay, no hold.
  const Answer a = it == answers_.end() ? Answer{} : it->second;
  if (a.hold) {
    held_.push_back({generation_, seq, cmd, reply});
    return;
  }
  // A zero delay settles synchronously, inside dispatch itself.
  if (a.delay_ms <= 0) return settle(a, *reply);
  // The lambda copies the Answer as it is now, so a fixture changed during the delay does not
  // affect this call, unlike a held one; the captured generation keeps it from settling after a
  // reload.
  later_(a.delay_ms, [this, a, reply, generation = generation_] {
    if (generation == generation_) settle(a, *reply);
  });
}

std::size_t FakeBackend::release(const std::string& cmd) {
  std::size_t released = 0;
  std::vector<Waiting> keep;
  std::vector<Waiting> due;
  // Partitions held_ in one pass, keeping the held order within both parts, so due calls settle
  // oldest first.
  for (auto& w : held_) (w.cmd == cmd ? due : keep).push_back(std::move(w));
  held_ = std::move(keep);
  // A released call takes the command's fixture as it is now, so a test can decide the answer
  // after it has seen the page waiting.
  auto it = answers_.find(cmd);
  Answer a = it == answers_.end() ? Answer{} : it->second;
  for (auto& w : due) {
    // A stale entry is removed without being settled or counted.
    if (w.generation != generation_) continue;
    settle(a, *w.reply);
    ++released;
  }
  return released;
}

bool FakeBackend::settle_held(std::uint64_t seq, const Answer& a) {
  auto it = std::find_if(held_.begin(), held_.end(), [&](const Waiting& w) { return w.seq == seq; });
  if (it == held_.end()) return false;
  // The entry is erased even when its generation is stale, so a second settle of the same seq
  // answers false.
  const Waiting w = std::move(*it);
  held_.erase(it);
  if (w.generation != generation_) return false;
  settle(a, *w.reply);
  return true;
}

void FakeBackend::control(const std::string& op, const nlohmann::json& args, Reply& reply) {
  const std::string cmd = text_of(args, "cmd");
  if (op == "set_answer") {
    if (cmd.empty()) return reply.reject("set_answer needs cmd");
    answers_[cmd] = answer_from(args, true, args.value("value", nlohmann::json()));
    reply.resolve(nullptr);
  } else if (op == "set_failure") {
    if (cmd.empty()) return reply.reject("set_failure needs cmd");
    answers_[cmd] = answer_from(args, false, failure_of(args));
    reply.resolve(nullptr);
  } else if (op == "clear_answer") {
    answers_.erase(cmd);
    reply.resolve(nullptr);
  } else if (op == "release") {
    reply.resolve(release(cmd));
  } else if (op == "settle") {
    // One held call, by its number in the log, with an answer of its own (each held read of a
    // scripted service gets what the service holds for it).
    const auto seq = args.find("seq");
    // seq must be a JSON value stored as unsigned; a negative or fractional number is refused.
    if (seq == args.end() || !seq->is_number_unsigned()) return reply.reject("settle needs seq");
    Answer a;
    // ok defaults to true; a failure is built by failure_of from the kind, facts and text in the
    // same args.
    a.ok = args.value("ok", true);
    a.value = a.ok ? args.value("value", nlohmann::json()) : failure_of(args);
    reply.resolve(settle_held(seq->get<std::uint64_t>(), a));
  } else if (op == "push") {
    const std::string event = text_of(args, "event");
    if (event.empty()) return reply.reject("push needs event");
    push_(event, args.value("payload", nlohmann::json()));
    reply.resolve(nullptr);
  } else if (op == "push_all") {
    // A burst: every payload is handed to the back end's event path before the page runs any.
    const std::string event = text_of(args, "event");
    const auto payloads = args.find("payloads");
    if (event.empty() || payloads == args.end() || !payloads->is_array())
      return reply.reject("push_all needs event and payloads");
    // All payloads go to push_ in array order within this one control call.
    for (const auto& payload : *payloads) push_(event, payload);
    reply.resolve(nullptr);
  } else if (op == "calls") {
    nlohmann::json list = nlohmann::json::array();
    // An empty cmd lists the whole log; otherwise only entries with exactly that command, in log
    // order.
    for (const auto& c : calls_)
      if (cmd.empty() || c.cmd == cmd) list.push_back({{"seq", c.seq}, {"cmd", c.cmd}, {"args", c.args}});
    reply.resolve(list);
  } else if (op == "clear_calls") {
    calls_.clear();
    reply.resolve(nullptr);
  } else if (op == "reset") {
    // reset leaves next_seq_ and generation_ untouched, so sequence numbers keep rising after it.
    answers_.clear();
    calls_.clear();
    held_.clear();
    reply.resolve(nullptr);
  } else {
    reply.reject("unknown harness call " + op);
  }
}

}  // namespace obryn::harness
