// Markup and script in every text that reaches the page from outside (the status record, the
// catalogue's language objects, pushed events, community answers) shows as text and runs
// nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/page/page_test.hpp"
#include "tests/page/status_fixture.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

// Combines an image with an id and an inline error handler, an inline script, a classed bold
// element, quotes, an ampersand, braces and stray closing tags, so any path that parses it as
// markup leaves a trace that inert_js can detect.
const std::string poison =
    "<img src=x id=pwn onerror=\"window.__pwned=1\"><script>window.__pwned=2</script>"
    "<b class=pwn>bold</b>' \" & {v} </div></span>";

// Every string in `value` replaced by what `to` makes of it.
json replace_strings(const json& value, const std::function<json(const std::string&)>& to) {
  // A string becomes whatever `to` returns, which need not be a string, such as an object keyed by
  // language.
  if (value.is_string()) return to(value.get<std::string>());
  // Numbers, booleans and null come back unchanged; objects and arrays are copied and each member
  // is rewritten in place, recursing so strings at any depth are replaced while object keys stay
  // as they are.
  json out = value;
  if (value.is_object() || value.is_array())
    for (auto it = out.begin(); it != out.end(); ++it) *it = replace_strings(*it, to);
  return out;
}

// Nothing the poison carries became markup, an attribute or a run script.
constexpr const char* inert_js = R"JS(
  const done = arguments[arguments.length - 1];
  setTimeout(() => {
    const handlers = [];
    for (const el of document.querySelectorAll('*'))
      for (const a of el.attributes) if (/^on/i.test(a.name)) handlers.push(el.tagName + ' ' + a.name);
    done({
      ran: window.__pwned === undefined ? null : window.__pwned,
      elements: document.querySelectorAll('#pwn, .pwn, img[src="x"], script:not([src])').length,
      handlers: handlers,
      shown: document.body.textContent.includes('<b class=pwn>bold</b>'),
    });
  }, 400);
)JS";

// One way of getting the poison onto the page, run against a fresh harness.
struct Case {
  const char* what;
  bool shown;  // the poison must appear as text somewhere
  std::function<void(PageHarness&)> feed;  // sets the fixtures, reloads, pushes
};

TEST(HostileData, MarkupAndScriptFromOutsideShowAsTextAndRunNothing) {
  // Every string value of the sample record, at any depth, becomes the poison, while its shape and
  // keys are kept.
  const json as_text = replace_strings(sample_status(), [](const std::string&) { return json(poison); });
  json as_languages = sample_status();
  // Each string in these catalogue parts becomes an object with three language entries, all
  // poison, so text picked by language is covered too.
  for (const char* part : {"channels", "announcements", "news", "links"})
    as_languages["config"][part] = replace_strings(as_languages["config"][part], [](const std::string&) {
      return json{{"en", poison}, {"ru", poison}, {"de", poison}};
    });
  as_languages["config"]["launch"]["linux"]["hint"] = {{"en", poison}};
  as_languages["config"]["game"]["requirements"] = {{"en", poison}};
  as_languages["game_found"] = false;

  const Case cases[] = {
      {"every text of the status record", true,
       [&](PageHarness& p) {
         p.set_answer("get_status", as_text);
         p.set_answer("refresh", as_text);
         p.reload();
       }},
      {"catalogue texts in several languages", true,
       [&](PageHarness& p) {
         p.set_answer("get_status", as_languages);
         p.set_answer("refresh", as_languages);
         p.reload();
       }},
      {"pushed events", true,
       [&](PageHarness& p) {
         p.set_answer("get_status", sample_status());
         p.set_answer("refresh", sample_status(), {.hold = true});
         p.reload();
         // The net event is one tab-separated line, with the poison in its second field.
         p.push("net", "try\t" + poison + "\t1\t4");
         p.push("progress", {{"phase", "download"}, {"file", poison}, {"done", 1}, {"total", 3},
                             {"bytes", 10}, {"total_bytes", 100}, {"speed", 1000}, {"mirror", poison}});
         p.push("update_done", {{"ok", false}, {"cancelled", false}, {"error", poison}});
       }},
      {"community answers and refusals", false,
       [&](PageHarness& p) {
         // This case does not require the poison to appear as text, so only the checks for markup,
         // handlers and run script apply to it.
         p.set_answer("get_status", sample_status());
         p.set_answer("c_status", {{"signed_in", true}, {"steam", poison}, {"name", poison}, {"avatar", poison},
                                   {"configured", true}, {"local_name", poison}, {"local_found", true}});
         p.set_answer("events_get", {{"events", json::array({{{"title", poison}, {"start", "2099-01-01T10:00:00Z"},
                                                              {"url", poison}}})},
                                     {"source", poison}});
         // The refusals carry the poison as their error message.
         p.set_failure("net_status", poison);
         p.set_failure("refresh", poison);
         p.reload();
       }},
  };

  // Each case starts its own harness, so a script or leftover state from one case cannot affect
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageHarnessOptions options;
    options.program = OBRYN_PAGE_HARNESS_PATH;
    options.screenshots = OBRYN_SCREENSHOT_DIR;
    auto started = PageHarness::start(options);
    ASSERT_TRUE(started) << started.error();
    PageHarness& page = **started;
    c.feed(page);
    // The play element having text is taken as the sign that the page has rendered from its
    // answers before anything is checked.
    ASSERT_TRUE(page.wait_until("return document.getElementById('play').textContent !== '';"));
    // Where the poison must show, wait until it does; the check after it then only looks for
    // what must never happen.
    if (c.shown) {
      // Uses the same probe as the shown field of inert_js, so a late render cannot make that
      // field false.
      EXPECT_TRUE(page.wait_until("return document.body.textContent.includes('<b class=pwn>bold</b>');", 60000));
    }
    // The script reports only after a 400 ms delay, giving an error handler time to fire before
    // the verdict.
    auto r = page.session().execute_async(inert_js);
    ASSERT_TRUE(r) << r.error();
    // Stays null only if neither the onerror attribute nor the inline script set window.__pwned.
    EXPECT_EQ((*r)["ran"], nullptr);
    // Zero means no element with the poison's id or class, no image with src x and no inline
    // script exists anywhere in the document.
    EXPECT_EQ((*r)["elements"], 0);
    // Any attribute whose name starts with on, on any element, fails the test, including handlers
    // the page itself might set inline.
    EXPECT_EQ((*r)["handlers"], json::array());
    if (c.shown) EXPECT_EQ((*r)["shown"], true);
  }
}

}  // namespace
}  // namespace obryn::test
