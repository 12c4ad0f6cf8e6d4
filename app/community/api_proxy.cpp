/*
 * Forwards the page's chat and presence calls to the community API. The path's name must be one of
 * a fixed six, its query is re-encoded, and a body, when given, turns the call into a POST
 * carrying the session token. The answer is parsed as service JSON. Message lists also advance the
 * room cursors, and a live answer is tagged with the base that served it.
 */
#include "app/community/api_proxy.hpp"

#include <array>

#include "app/community/live_lists.hpp"
#include "app/community/room_messages.hpp"
#include "app/community/session.hpp"
#include "app/process_state.hpp"
#include "core/json/reader.hpp"
#include "core/util/community_log.hpp"

namespace obryn {
namespace {

constexpr std::array<std::string_view, 6> kCalls = {"msgs", "online", "live", "hello", "say", "me"};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string encode_keeping_escapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A valid %XX escape is copied as is, so a query the page already encoded is not encoded
    // twice; a lone or malformed % becomes %25.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) &&
        is_hex(text[i + 2])) {
      out += text.substr(i, 3);
      i += 2;
      continue;
    }
    if (text[i] == '+') {
      out += '+';  // a space as forms write it
      continue;
    }
    out += query_encode(text.substr(i, 1));
  }
  return out;
}

}  // namespace

std::string encode_page_query(std::string_view query) {
  std::string out;
  std::size_t start = 0;
  // The <= keeps a trailing empty pair, so "a=1&" stays "a=1&" and an empty query gives the empty
  // string. Only the first '=' splits a pair; a later one is encoded, so "k=a=b" becomes
  // "k=a%3Db".
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    if (start > 0) out += '&';
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out += encode_keeping_escapes(pair);
    } else {
      out += encode_keeping_escapes(pair.substr(0, eq)) + "=" + encode_keeping_escapes(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return out;
}

Answer cmd_c_api(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(path, args.text("path"));
  const auto mark = path.find('?');
  const std::string name = path.substr(0, mark);
  // name is everything before the first '?', so "msgs?room=3" is checked as "msgs"; any other name
  // is refused before a request is made.
  if (std::find(kCalls.begin(), kCalls.end(), name) == kCalls.end()) return std::unexpected("unknown call");

  ApiCall call;
  call.path = "/ladder/api/c/" + name;
  if (mark != std::string::npos) call.path += "?" + encode_page_query(std::string_view(path).substr(mark + 1));
  call.timeout = name == "say" ? std::chrono::seconds(40) : std::chrono::seconds(15);
  call.not_configured = kNoServer;
  // A null body counts as absent, and the call keeps ApiCall's default method. Any other
  // non-object body is replaced by an empty object, so the token always travels inside an object.
  // Invalid UTF-8 is replaced while dumping instead of throwing.
  if (auto body = args.optional_any("body"); body && !body->is_null()) {
    nlohmann::json object = body->is_object() ? *body : nlohmann::json::object();
    object["token"] = session_token(*app);
    call.method = "POST";
    call.body = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    call.carries_token = true;
  }

  auto answer = app_api_request(*app, call);
  if (!answer) {
    // Failures of msgs, online and hello are not logged. For the others, each base's full URL in
    // the error text is cut at its '?', so query values stay out of the community log.
    if (name != "msgs" && name != "online" && name != "hello") {
      std::string text = answer.error();
      for (const auto& base : app->services.process->api_env->bases())
        text = without_query(std::move(text), base + call.path);
      community_log("api " + name + ": " + text);
    }
    return std::unexpected(answer.error());
  }
  auto value = json::parse_service_json(answer->response.body);
  if (!value) return std::unexpected(value.error().text);
  if (name == "msgs" && value->is_object()) {
    if (auto msgs = value->find("msgs"); msgs != value->end() && msgs->is_array())
      for (const auto& m : *msgs) note_room_message(community_session(*app).room_cursors, m);
  }
  // A null live answer becomes an object so that host can be added; host is the base that
  // answered, out of those tried in order.
  if (name == "live") {
    if (value->is_null()) *value = nlohmann::json::object();
    if (value->is_object()) (*value)["host"] = answer->base;
  }
  return std::move(*value);
}

}  // namespace obryn
