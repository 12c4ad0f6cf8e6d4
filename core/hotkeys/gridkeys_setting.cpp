#include "core/hotkeys/gridkeys_setting.hpp"

#include <vector>

namespace obryn {

namespace {

// The fields named value of one table, while it is read.
struct TableValues {
  unsigned count = 0;
  std::optional<GridkeysValue> last;
};

bool is_gridkeys_text(const LuaToken& token) {
  return token.kind == LuaKind::String && token.finished && token.text.size() == 10 &&
         token.text.substr(1, 8) == "gridkeys";
}

// `ahead` stands just past the field's "=".
GridkeysValue value_field(const LuaToken& name, LuaLexer ahead, bool comment_before_equals) {
  GridkeysValue field;
  field.name = name;
  field.comment_inside = comment_before_equals;
  field.value = next_code(ahead, &field.comment_inside);
  bool comment_after = false;
  const LuaToken after = next_code(ahead, &comment_after);
  const LuaKind kind = field.value.kind;
  const bool one_token = kind == LuaKind::Name || kind == LuaKind::Number ||
                         ((kind == LuaKind::String || kind == LuaKind::LongString) &&
                          field.value.finished);
  // A name after the value starts the next assignment at the file's top level.
  const bool field_ends = after.kind == LuaKind::End || after.kind == LuaKind::Name ||
                          after.is(",") || after.is(";") || after.is("}");
  field.plain = one_token && field_ends;
  if (after.is(",") && !comment_after) field.comma = after.at;
  return field;
}

GridkeysSetting setting_of(const TableValues& table, bool in_braces) {
  return GridkeysSetting{in_braces, table.count, table.last};
}

}  // namespace

ConfigurationShape read_configuration_shape(std::string_view configuration) {
  ConfigurationShape shape;
  std::vector<TableValues> tables(1);  // the top level, then every table open at this token
  std::optional<std::size_t> holder;   // the place in `tables` of the setting's table
  LuaLexer lexer(configuration);
  LuaToken before;
  for (LuaToken t = next_code(lexer); t.kind != LuaKind::End; t = next_code(lexer)) {
    if (t.is("{")) {
      tables.emplace_back();
    } else if (t.is("}")) {
      shape.last_close = t;
      shape.room_before_close = before.is("{") || before.is(",") || before.is(";");
      if (tables.size() > 1) {
        if (holder == tables.size() - 1 && !shape.gridkeys) {
          shape.gridkeys = setting_of(tables.back(), true);
        }
        tables.pop_back();
      }
    } else if (t.kind == LuaKind::Name && !before.is(".") && !before.is(":")) {
      // A field or an assignment: a whole word, not a member of something, then "=".
      LuaLexer ahead = lexer;
      bool comment = false;
      if (next_code(ahead, &comment).is("=")) {
        if (t.text == "value") {
          TableValues& table = tables.back();
          ++table.count;
          table.last = value_field(t, ahead, comment);
        } else if (t.text == "setting" && !holder && is_gridkeys_text(next_code(ahead))) {
          holder = tables.size() - 1;
        }
      }
    }
    before = t;
  }
  if (holder && !shape.gridkeys) shape.gridkeys = setting_of(tables[*holder], *holder > 0);
  return shape;
}

}  // namespace obryn
