#pragma once
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace obryn {

// What went wrong with a command, as the page words it: `kind` a short id the page has words for
// ("disk", "network", "signature", "no_ranges", "http", "exit", "keys_busy", "other", ...),
// `facts` what the words need (an object: "path", "mirror", "errno" as its symbolic name, "http",
// "exit", "tried", ...), and `text` the back end's own English sentence, for the log and the
// notice's Details. A bare text is a failure of kind "other", so a body that answers only a text
// still answers a failure the page can show.
struct Failure {
  std::string kind = "other";
  nlohmann::json facts = nlohmann::json::object();
  std::string text;

  Failure() = default;
  Failure(std::string text_) : text(std::move(text_)) {}  // NOLINT: a text is a failure of kind "other"
  Failure(const char* text_) : text(text_) {}             // NOLINT
  Failure(std::string kind_, nlohmann::json facts_, std::string text_);

  // The rejection as the page receives it: {"kind", "text", ...facts}. A fact never hides the
  // kind or the text.
  nlohmann::json page_value() const;

  // Tests and logs compare and print a failure by its text, the back end's own sentence. Hidden
  // friends: found only for a Failure itself, so a text compared with a text never turns into
  // a failure on the way.
  friend bool operator==(const Failure& failure, std::string_view text) {
    return std::string_view(failure.text) == text;
  }
  friend std::ostream& operator<<(std::ostream& out, const Failure& failure) { return print(out, failure); }

 private:
  static std::ostream& print(std::ostream& out, const Failure& failure);
};

}  // namespace obryn
