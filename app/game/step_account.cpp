/*
 * Turns removal results into JSON for the page, passing every path and name through shown_text so
 * the page gets escaped text. removal_account builds the main object and calls kept_json for the
 * kept files. stayed_json and not_moved_json each turn a failure list into an array, with one
 * entry per item in the order given.
 */
#include "app/game/step_account.hpp"

#include "core/util/errno_name.hpp"
#include "core/util/shown_text.hpp"

namespace obryn {

nlohmann::json kept_json(const std::filesystem::path& game, const std::vector<KeptAside>& kept) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& k : kept) {
    // A dropped file the player changed had replaced nothing of the launcher's: no copy went aside.
    nlohmann::json one = {{"path", shown_text(k.path)},
                          {"where", k.where.empty() ? std::string() : shown_text((game / k.where).string())}};
    // moved_to is set only when the kept file was itself moved; otherwise the key is left out
    // rather than sent empty.
    if (!k.moved_to.empty()) one["moved_to"] = shown_text((game / k.moved_to).string());
    out.push_back(std::move(one));
  }
  return out;
}

nlohmann::json not_moved_json(const std::vector<NotMoved>& not_moved) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& n : not_moved)
    out.push_back({{"path", shown_text(n.path)}, {"errno", errno_name(n.error)}, {"reason", n.error.message()}});
  return out;
}

nlohmann::json removal_account(const std::filesystem::path& game, const RemovalResult& done) {
  nlohmann::json account = {{"files", done.files}, {"removed", shown_texts(done.removed)}};
  if (!done.moved.empty()) {
    account["moved"] = shown_texts(done.moved);
    account["moved_count"] = done.moved.size();
    account["backup"] = shown_text((game / done.moved_to).string());
  }
  if (!done.kept.empty()) account["kept"] = kept_json(game, done.kept);
  return account;
}

nlohmann::json stayed_json(const std::vector<TakeOutFailure>& failures) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : failures) {
    // An entry with an add-on id is reported by that id alone; its path and cause are not sent.
    if (!f.id.empty()) {
      out.push_back({{"id", shown_text(f.id)}});
      continue;
    }
    nlohmann::json part = {{"what", f.what.empty() ? "failed" : f.what}};
    if (!f.path.empty()) part["path"] = shown_text(f.path);
    if (f.cause) {
      part["errno"] = errno_name(f.cause);
      part["reason"] = f.cause.message();
    }
    out.push_back(std::move(part));
  }
  return out;
}

}  // namespace obryn
