#pragma once
// The failure behind the status record's last_error, as the page words it: its kind and facts
// beside the back end's text. Kept with the error text it stands for, so that an error set
// elsewhere with no failure beside it never shows an older failure's words.
#include <nlohmann/json.hpp>
#include <string>

#include "app/runtime/failure.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

class App;

// The failure of an `UpdateError` as it crosses to the page: its facts' kind (else "other"),
// the facts, and its display text.
Failure failure_of(const UpdateError& error);

// Sets last_error to `text`, keeps `failure` with it and logs the text.
void set_last_failure(App& app, const std::string& text, const Failure& failure);

// The failure kept with the current last_error, or null.
nlohmann::json last_failure_json(const App& app);

}  // namespace obryn
