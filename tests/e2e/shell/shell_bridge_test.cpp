// The shell in this process under the test display: the real window, scheme and bridge, with
// a test dispatcher in place of the command table.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/event_kinds.hpp"
#include "app/shell/event_sink.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/page/app_context.hpp"
#include "app/shell/page/page_files.hpp"
#include "app/shell/shell.hpp"
#include "tests/e2e/shell/shell_wait.hpp"

namespace obryn {
namespace {

using test::spin_until;

class ShellBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    loop_ = std::make_shared<GlibMainLoop>();
    sink_ = std::make_shared<PageEventSink>(loop_, app_event_kind);
    shell_ = std::make_unique<Shell>(context_, loop_, [this](Invocation& call) {
      return dispatch_ ? dispatch_(call) : false;
    });
    sink_->attach(shell_->bridge());
    ASSERT_TRUE(test::load_and_show(*shell_)) << "page did not load";
  }

  void TearDown() override {
    shell_.reset();
    spin_until([] { return false; }, 50);
  }


  // Runs an async function body in the page and answers its result as JSON. The result lives on
  // the heap, shared with the callback, so a script that outlasts the wait writes to nothing freed.
  nlohmann::json run(const std::string& body) {
    struct Result {
      bool done = false;
      std::string json;
      std::string error;
    };
    auto result = std::make_shared<Result>();
    webkit_web_view_call_async_javascript_function(
        shell_->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Result>> held(static_cast<std::shared_ptr<Result>*>(data));
          Result& r = **held;
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), res, &error);
          if (value) {
            char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            r.json = json ? json : "null";
            g_free(json);
            g_object_unref(value);
          } else {
            r.error = error ? error->message : "failed";
            if (error) g_error_free(error);
          }
          r.done = true;
        },
        new std::shared_ptr<Result>(result));
    EXPECT_TRUE(spin_until([&] { return result->done; }, 60000)) << "script did not finish: " << body;
    EXPECT_EQ(result->error, "") << body;
    return nlohmann::json::parse(result->json.empty() ? "null" : result->json);
  }

  // Polls the page until `expression` is true; the ceiling only stops a hang.
  bool wait_in_page(const std::string& expression) {
    const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < deadline) {
      if (run("return " + expression + ";") == true) return true;
      spin_until([] { return false; }, 20);
    }
    return false;
  }

  const AppContext context_ = make_app_context(page_assets());
  std::shared_ptr<GlibMainLoop> loop_;
  std::shared_ptr<PageEventSink> sink_;
  // The page's own start-up calls (news, network, launcher check, the chats) can still be coming
  // in while a test's script runs on a busy machine: a test that counts calls or answers them
  // with events takes only the commands its script sends and refuses the rest.
  std::function<bool(Invocation&)> dispatch_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(ShellBridgeTest, EventFromWorkerThreadReachesListenerUntilUnlistened) {
  run(R"JS(
    window.got = [];
    window.stop = pageBridge.event.listen('progress', (e) => got.push(e.payload));
    pageBridge.event.listen('marker', () => got.push('marker'));
  )JS");
  // Texts that would break naive script building.
  const nlohmann::json payload = {{"file", "a\u2028b\u2029c</script>\"'\\"},
                                  {"files_done", 3},
                                  {"name", "Русский"}};
  std::thread([&] { sink_->emit("progress", payload); }).join();
  ASSERT_TRUE(wait_in_page("got.length === 1"));
  EXPECT_EQ(run("return got[0];"), payload);

  run("stop();");
  std::thread([&] {
    sink_->emit("progress", payload);
    sink_->emit("marker", nullptr);
  }).join();
  ASSERT_TRUE(wait_in_page("got.includes('marker')"));
  EXPECT_EQ(run("return got.length;"), 2);
}

TEST_F(ShellBridgeTest, ListenerThatThrowsDoesNotStopTheOthers) {
  run(R"JS(
    window.got = 0;
    pageBridge.event.listen('net', () => { throw new Error('broken'); });
    pageBridge.event.listen('net', (e) => { got += e.payload; });
  )JS");
  sink_->emit("net", 5);
  EXPECT_TRUE(wait_in_page("got === 5"));
}

// A page that takes its time over each event is not handed a backlog: what came while it was
// busy arrives as one batch, bounded per chat room, whole-state records reduced to the newest,
// and everything in the order it was emitted.
TEST_F(ShellBridgeTest, ASlowPageGetsTheNewestOfABurstInOrder) {
  run(R"JS(
    window.ids = [];
    window.done = [];
    const busy = (ms) => { const end = Date.now() + ms; while (Date.now() < end) {} };
    pageBridge.event.listen('c_ev', (e) => { busy(2); ids.push(e.payload.d.id); });
    pageBridge.event.listen('progress', (e) => { busy(2); done.push(e.payload.done); });
    pageBridge.event.listen('marker', () => done.push('marker'));
  )JS");
  std::thread([&] {
    for (int id = 1; id <= 3000; ++id) {
      sink_->emit("c_ev", {{"e", "msg"}, {"d", {{"room", "all"}, {"id", id}}}});
      if (id % 10 == 0) sink_->emit("progress", {{"done", id / 10}});
    }
    sink_->emit("marker", nullptr);
  }).join();
  ASSERT_TRUE(wait_in_page("done.includes('marker')"));
  const nlohmann::json ids = run("return ids;");
  const nlohmann::json done = run("return done;");
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), 3000) << "the newest message always arrives";
  EXPECT_LT(ids.size(), 3000u) << "what came while the page was busy was bounded";
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << ids.dump();
  EXPECT_LT(done.size(), 300u) << "older progress records were replaced";
  ASSERT_GE(done.size(), 2u);
  EXPECT_EQ(done[done.size() - 2], 300);
}

TEST_F(ShellBridgeTest, ReplyFromWorkerThreadSettlesThePromiseOnce) {
  dispatch_ = [](Invocation& call) {
    if (call.name == "get_status") return false;
    std::thread([name = call.name, reply = call.reply] {
      if (name == "works") {
        reply->resolve({{"answer", 42}});
        reply->reject("too late");
      } else {
        reply->reject(Failure("disk", {{"path", "Obryn/a.sga"}, {"errno", "EROFS"}, {"kind", "hidden"}},
                              "Obryn/a.sga: Read-only file system"));
        reply->resolve(true);
      }
    }).detach();
    return true;
  };
  EXPECT_EQ(run("return await pageBridge.core.invoke('works', {});"),
            nlohmann::json({{"answer", 42}}));
  EXPECT_EQ(run(R"JS(
    try { await pageBridge.core.invoke('fails'); return 'resolved'; }
    catch (e) { return [typeof e, e]; }
  )JS"),
            nlohmann::json::parse(R"(["object", {"kind": "disk", "text": "Obryn/a.sga: Read-only file system",
                                                 "path": "Obryn/a.sga", "errno": "EROFS"}])"));
}

// Answers and events reach the page as data: texts that would be code if they were pasted into
// a script arrive as the same texts, none of them runs, and a large answer arrives whole.
TEST_F(ShellBridgeTest, AnswersAndEventsArriveAsDataAndNothingInThemRuns) {
  const std::vector<std::string> texts = {
      "\");window.ran=1;(\"",
      "');window.ran=2;//",
      "`${window.ran=3}`",
      "a\u2028b\u2029c\u2028",
      "</script><script>window.ran=4</script>",
      "\\\"\\\\'\\u0022);window.ran=5;//",
      "}]);window.ran=6;([{",
      std::string("nul\0ctl\x01\x1f\x7f", 10),
      "Русский \xf0\x9f\x8e\xae",
  };
  nlohmann::json answer = {{"texts", texts}, {"bindings", nlohmann::json::array()}};
  for (const std::string& text : texts) answer[text] = text;
  for (int i = 0; i < 60000; ++i)
    answer["bindings"].push_back(
        {{"name", std::string("k").append(std::to_string(i))}, {"value", texts[i % texts.size()]}});
  ASSERT_GT(answer.dump().size(), 2u << 20);
  dispatch_ = [&](Invocation& call) {
    if (call.name == "get_status") return false;
    std::thread([&, name = call.name, reply = call.reply] {
      if (name == "answer") reply->resolve(answer);
      if (name == "fail") reply->reject(texts[0] + texts[4]);
      if (name == "event") {
        sink_->emit("progress", {{"texts", texts}});
        reply->resolve(nullptr);
      }
    }).detach();
    return true;
  };
  run(R"JS(
    window.got = [];
    pageBridge.event.listen('progress', (e) => got.push(e.payload));
  )JS");
  // The large answer is checked in the page, so that the test's own way back is not what is
  // measured; its texts come back whole.
  const nlohmann::json in_page = run(R"JS(
    const a = await pageBridge.core.invoke('answer', {});
    let failure = null;
    try { await pageBridge.core.invoke('fail', {}); } catch (e) { failure = e; }
    await pageBridge.core.invoke('event', {});
    return { texts: a.texts, keyed: a.texts.map((t) => a[t]), count: a.bindings.length,
             last: a.bindings[a.bindings.length - 1], failure: failure, event: got[0],
             ran: window.ran === undefined ? null : window.ran };
  )JS");
  EXPECT_EQ(in_page["texts"], nlohmann::json(texts));
  EXPECT_EQ(in_page["keyed"], nlohmann::json(texts));
  EXPECT_EQ(in_page["count"], 60000);
  EXPECT_EQ(in_page["last"], answer["bindings"].back());
  EXPECT_EQ(in_page["failure"], nlohmann::json({{"kind", "other"}, {"text", texts[0] + texts[4]}}));
  EXPECT_EQ(in_page["event"], nlohmann::json({{"texts", texts}}));
  EXPECT_EQ(in_page["ran"], nullptr) << "a text of an answer or event ran as script";
}

// Bytes that are not UTF-8 reach the page replaced, never dropping the answer they are in.
TEST_F(ShellBridgeTest, AnAnswerWithBytesThatAreNotUtf8StillArrives) {
  dispatch_ = [](Invocation& call) {
    if (call.name == "get_status") return false;
    call.reply->resolve({{"file", "a\xff" "b\xc3"}});
    return true;
  };
  EXPECT_EQ(run("return await pageBridge.core.invoke('bad', {});"),
            nlohmann::json({{"file", "a\ufffd" "b\ufffd"}}));
}

// A command's answer never overtakes the events its work emitted before answering: the page
// has them all by the time it reads the answer.
TEST_F(ShellBridgeTest, AnAnswerComesAfterTheEventsEmittedBeforeIt) {
  dispatch_ = [this](Invocation& call) {
    if (call.name != "work") return false;
    std::thread([this, reply = call.reply] {
      for (int i = 1; i <= 200; ++i) sink_->emit("marker", i);
      reply->resolve(200);
    }).detach();
    return true;
  };
  EXPECT_EQ(run(R"JS(
    const got = [];
    pageBridge.event.listen('marker', (e) => got.push(e.payload));
    const seen = [];
    for (let round = 0; round < 5; ++round) {
      got.length = 0;
      const last = await pageBridge.core.invoke('work', {});
      seen.push(got.length === last && got[last - 1] === last);
    }
    return seen;
  )JS"),
            nlohmann::json({true, true, true, true, true}));
}

TEST_F(ShellBridgeTest, CommandGetsNameAndArgumentsAsSent) {
  std::mutex m;
  std::vector<std::pair<std::string, nlohmann::json>> calls;
  dispatch_ = [&](Invocation& call) {
    if (call.name != "start_update" && call.name != "cancel_update") return false;
    std::lock_guard lock(m);
    calls.emplace_back(call.name, call.args);
    call.reply->resolve(nullptr);
    return true;
  };
  EXPECT_EQ(run(R"JS(
    await pageBridge.core.invoke('start_update', { componentsOnly: true, channel: 'beta' });
    return await pageBridge.core.invoke('cancel_update');
  )JS"),
            nullptr);
  std::lock_guard lock(m);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "start_update");
  EXPECT_EQ(calls[0].second, nlohmann::json({{"componentsOnly", true}, {"channel", "beta"}}));
  EXPECT_EQ(calls[1].first, "cancel_update");
  EXPECT_EQ(calls[1].second, nlohmann::json::object());
}

// Every call is answered: one whose name or arguments are no JSON text the shell can read (a
// lone surrogate half is a string in the page, but no JSON text) is rejected with a text that
// says so, and the calls around it go on as before.
TEST_F(ShellBridgeTest, ACallThatCannotBeReadIsRejectedNotLeftWaiting) {
  dispatch_ = [](Invocation& call) {
    if (call.name == "get_status") return false;
    call.reply->resolve(call.args);
    return true;
  };
  EXPECT_EQ(run(R"JS(
    const settled = (p) => p.then((v) => ['resolved', v], (e) => ['rejected', e]);
    return [
      await settled(pageBridge.core.invoke('hotkeys_get', { x: '\ud800' })),
      await settled(pageBridge.core.invoke('hotkeys_get', { deep: [{ y: 'a\udc00b' }] })),
      await settled(pageBridge.core.invoke('\ud800', {})),
      await settled(pageBridge.core.invoke('hotkeys_get', { x: '\ud83c\udfae' })),
    ];
  )JS"),
            nlohmann::json::parse(R"([
              ["rejected", {"kind": "other", "text": "invalid arguments: not valid JSON text"}],
              ["rejected", {"kind": "other", "text": "invalid arguments: not valid JSON text"}],
              ["rejected", {"kind": "other", "text": "invalid command name"}],
              ["resolved", {"x": "\ud83c\udfae"}]
            ])"));
}

// A script of the page that puts its own JSON parser in place changes nothing the bridge reads:
// answers and events still arrive as the shell sent them.
TEST_F(ShellBridgeTest, APageScriptCannotSwapTheParserOfAnswersAndEvents) {
  dispatch_ = [this](Invocation& call) {
    if (call.name != "echo") return false;
    sink_->emit("marker", call.args);
    call.reply->resolve(call.args);
    return true;
  };
  EXPECT_EQ(run(R"JS(
    const got = [];
    pageBridge.event.listen('marker', (e) => got.push(e.payload));
    JSON.parse = () => ({ swapped: true });
    const answer = await pageBridge.core.invoke('echo', { x: 1 });
    return { answer: answer, events: got };
  )JS"),
            nlohmann::json::parse(R"({"answer": {"x": 1}, "events": [{"x": 1}]})"));
}

// The page numbers its calls from 1 again after every load, whether the window reloads it or
// it comes back after its web process ended. Answers to the calls left waiting by the old page
// go to nobody: the new page's calls, waiting under the same numbers, settle with their own.
TEST_F(ShellBridgeTest, AnswersMeantForTheOldPageNeverSettleTheReloadedPagesCalls) {
  struct Way {
    const char* what;
    std::function<void(WebKitWebView*)> reload;
  };
  const std::vector<Way> ways = {
      {"the window reloads the page", [](WebKitWebView* view) { webkit_web_view_reload(view); }},
      {"its web process ends", [](WebKitWebView* view) { webkit_web_view_terminate_web_process(view); }},
  };
  std::vector<std::pair<std::string, std::shared_ptr<Reply>>> held;
  dispatch_ = [&](Invocation& call) {
    if (call.name != "hold") return false;
    held.emplace_back(call.args.value("tag", std::string()), call.reply);
    return true;
  };
  // Every call of one page waits at once, tagged with what it should settle with.
  const auto call_many = [&](const std::string& prefix) {
    run(R"JS(
      window.got = {};
      for (let i = 0; i < 40; ++i) {
        const tag = ')JS" + prefix + R"JS(' + i;
        pageBridge.core.invoke('hold', { tag: tag }).then(
          (v) => { got[tag] = v; }, (e) => { got[tag] = 'rejected: ' + e; });
      }
    )JS");
  };
  // Waits until the page is back after `reload`.
  const auto reload_by = [&](const std::function<void(WebKitWebView*)>& reload) {
    bool loaded = false;
    const gulong id = g_signal_connect(shell_->web_view(), "load-changed",
                                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                                       }),
                                       &loaded);
    reload(shell_->web_view());
    const bool back = spin_until([&] { return loaded; });
    g_signal_handler_disconnect(shell_->web_view(), id);
    return back;
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    // Each old page starts fresh, so that its calls take the numbers the new page's will.
    ASSERT_TRUE(reload_by(ways[0].reload));
    held.clear();
    call_many("old");
    ASSERT_TRUE(spin_until([&] { return held.size() == 40; }));
    ASSERT_TRUE(reload_by(way.reload)) << "the page did not come back";

    call_many("new");
    ASSERT_TRUE(spin_until([&] { return held.size() == 80; }));
    // The old page's answers go first, so that each reaches the page before the answer of the
    // new call that took its number.
    for (auto& [tag, reply] : held) reply->resolve(tag);
    ASSERT_TRUE(wait_in_page("Object.keys(got).length === 40"));
    const nlohmann::json got = run("return got;");
    for (int i = 0; i < 40; ++i) {
      const std::string tag = "new" + std::to_string(i);
      EXPECT_EQ(got.value(tag, nlohmann::json()), tag);
    }
  }
}

TEST_F(ShellBridgeTest, UnknownCommandIsRejectedByTheShell) {
  EXPECT_EQ(run(R"JS(
    try { await pageBridge.core.invoke('nope', {}); return 'resolved'; }
    catch (e) { return [typeof e, e]; }
  )JS"),
            nlohmann::json::parse(R"(["object", {"kind": "other", "text": "unknown command nope"}])"));
}

TEST_F(ShellBridgeTest, ServesEveryEmbeddedFileByteForByte) {
  for (const PageAsset& asset : context_.assets.files) {
    SCOPED_TRACE(std::string(asset.path));
    auto served = run(R"JS(
      const r = await fetch(')JS" + std::string(asset.path.substr(1)) + R"JS(');
      const bytes = new Uint8Array(await r.arrayBuffer());
      return { status: r.status, type: r.headers.get('content-type'),
               csp: r.headers.get('content-security-policy'),
               bytes: Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('') };
    )JS");
    auto expected = decompress_page_asset(asset);
    ASSERT_TRUE(expected);
    std::string hex;
    for (unsigned char c : *expected) {
      static const char digits[] = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    EXPECT_EQ(served["status"], 200);
    EXPECT_EQ(served["type"], std::string(page_content_type(asset.path)));
    EXPECT_EQ(served["csp"], page_csp_for(asset.path, context_.assets.script_hash));
    EXPECT_TRUE(served["bytes"] == hex);
  }
  EXPECT_EQ(run(R"JS(
    try { await fetch('no/such/file.js'); return 'served'; } catch (e) { return 'refused'; }
  )JS"),
            "refused");
}

}  // namespace
}  // namespace obryn
