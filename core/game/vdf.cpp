#include "core/game/vdf.hpp"

#include <utility>
#include <vector>

#include "core/util/utf8.hpp"

namespace obryn {
namespace {

enum class TokenKind { Text, Open, Close };

struct Token {
  TokenKind kind;
  std::string text;
};

bool ends_bare_word(std::string_view in, std::size_t i, std::size_t* len) {
  const utf8::Decoded d = utf8::decode(in, i);
  *len = d.len;
  if (d.valid && utf8::is_white_space(d.cp)) return true;
  const char c = in[i];
  return c == '"' || c == '{' || c == '}';
}

// Cuts the text into tokens on demand, so a hostile file of braces costs no token list.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view in) : in_(in) {}

  // The next token, or false at the end of the input.
  bool next(Token* out) {
    const std::string_view in = in_;
    const std::size_t n = in.size();
    std::size_t& i = pos_;
    while (i < n) {
      const utf8::Decoded d = utf8::decode(in, i);
      if (d.valid && utf8::is_white_space(d.cp)) {
        i += d.len;
        continue;
      }
      const char c = in[i];
      if (c == '"') {
        std::string text;
        ++i;
        while (i < n) {
          const char q = in[i];
          if (q == '"') {
            ++i;
            break;
          }
          if (q == '\\') {
            if (i + 1 >= n) {  // a backslash that ends the input is dropped
              ++i;
              break;
            }
            const char e = in[i + 1];
            text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            i += 2;
            continue;
          }
          text += q;
          ++i;
        }
        *out = {TokenKind::Text, std::move(text)};
        return true;
      }
      if (c == '{' || c == '}') {
        *out = {c == '{' ? TokenKind::Open : TokenKind::Close, {}};
        ++i;
        return true;
      }
      if (c == '/' && i + 1 < n && in[i + 1] == '/') {
        while (i < n && in[i] != '\n') ++i;
        if (i < n) ++i;
        continue;
      }
      const std::size_t start = i;
      i += d.len;
      std::size_t len = 0;
      while (i < n && !ends_bare_word(in, i, &len)) i += len;
      *out = {TokenKind::Text, std::string(in.substr(start, i - start))};
      return true;
    }
    return false;
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

// Builds the tree without recursion. Objects past the depth cap are still walked with the
// same rules (so braces pair up exactly as they would have), but only counted, not stored.
VdfObject build(std::string_view text) {
  struct Frame {
    VdfObject object;
    std::string key;  // the key this object is stored under in its parent
  };
  std::vector<Frame> stack(1);
  std::size_t dropped_depth = 0;

  // Ends the current object; false when that was the top level, which ends the reading.
  const auto close_current = [&]() {
    if (dropped_depth > 0) {
      --dropped_depth;
      return true;
    }
    if (stack.size() == 1) return false;
    Frame done = std::move(stack.back());
    stack.pop_back();
    stack.back().object.insert_or_assign(std::move(done.key), VdfNode{std::move(done.object)});
    return true;
  };

  Tokenizer tokens(text);
  Token key;
  Token next;
  while (tokens.next(&key)) {
    if (key.kind == TokenKind::Close) {
      if (!close_current()) break;
      continue;
    }
    if (key.kind == TokenKind::Open) continue;  // a stray open brace is skipped by itself
    if (!tokens.next(&next)) break;             // a key without a value is dropped
    if (next.kind == TokenKind::Text) {
      if (dropped_depth == 0) {
        stack.back().object.insert_or_assign(std::move(key.text), VdfNode{std::move(next.text)});
      }
    } else if (next.kind == TokenKind::Close) {
      if (!close_current()) break;
    } else if (dropped_depth > 0 || stack.size() > kVdfMaxDepth) {
      ++dropped_depth;
    } else {
      stack.push_back({{}, std::move(key.text)});
    }
  }
  // Objects still open at the end of the input end with it.
  dropped_depth = 0;
  while (stack.size() > 1) close_current();
  return std::move(stack.front().object);
}

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const VdfObject* object_child(const VdfObject& object, std::string_view key) {
  const VdfNode* node = vdf_get(object, key);
  return node != nullptr ? node->object() : nullptr;
}

}  // namespace

VdfObject vdf_parse(std::string_view text) {
  if (text.size() > kVdfMaxInput) return {};
  return build(text);
}

const VdfNode* vdf_get(const VdfObject& object, std::string_view key) {
  for (const auto& [k, node] : object) {
    if (equal_folded(k, key)) return &node;
  }
  return nullptr;
}

const VdfObject* vdf_find(const VdfObject& object, std::string_view key) {
  if (const VdfObject* hit = object_child(object, key)) return hit;
  // Pre-order walk with an explicit stack of positions; each object's direct children are
  // checked as it is entered, before any of its descendants.
  struct Level {
    VdfObject::const_iterator it, end;
  };
  std::vector<Level> stack{{object.begin(), object.end()}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.it == level.end) {
      stack.pop_back();
      continue;
    }
    const VdfObject* child = level.it->second.object();
    ++level.it;
    if (child == nullptr) continue;
    if (const VdfObject* hit = object_child(*child, key)) return hit;
    stack.push_back({child->begin(), child->end()});
  }
  return nullptr;
}

}  // namespace obryn
