/*
 * Turns server-sent event lines into named JSON events: the name and data accumulate until an
 * empty line, which parses the data and hands one StreamEvent over through event().
 */
#include "app/community/sse_reader.hpp"

#include "core/json/reader.hpp"
#include "core/util/utf8.hpp"

namespace obryn {
namespace {

std::string_view trim_ws(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

void SseReader::reset() {
  name_.clear();
  data_.clear();
}

SseReader::Step SseReader::line(std::string_view text) {
  if (!utf8::valid(text)) return Step::End;
  if (text.empty()) {
    // An event whose joined data is not JSON, including one with no data lines at all, is dropped
    // along with its name.
    auto value = json::parse_service_json(data_);
    std::string name = std::move(name_);
    reset();
    if (!value) return Step::Nothing;
    event_ = StreamEvent{std::move(name), std::move(*value)};
    return Step::Event;
  }
  if (text.starts_with("event:")) {
    name_ = std::string(trim_ws(text.substr(6)));
  } else if (text.starts_with("data:")) {
    auto rest = text.substr(5);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // The cap is checked before appending, so the joined data never grows past 4 MiB.
    if (data_.size() + rest.size() > kStreamEventCap) return Step::End;
    data_ += rest;
  }
  return Step::Nothing;
}

}  // namespace obryn
