#include "app/reach/server_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/process_state.hpp"
#include "app/reach/reach_hooks.hpp"
#include "core/catalogue/records.hpp"
#include "core/util/config_dir.hpp"
#include "tests/app/reach_fakes.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

using nlohmann::json;
using test::HandClock;
using test::ScriptedProbes;
using Strings = std::vector<std::string>;

constexpr std::int64_t kT0 = 1'700'000'000;

ReachConfig scripted(ScriptedProbes& probes, std::shared_ptr<const Clock> clock = system_clock()) {
  ReachConfig config;
  config.prober = probes.prober();
  config.clock = std::move(clock);
  return config;
}

std::vector<std::pair<std::string, json>> named(const test::FakeServices& fakes, const std::string& name) {
  std::vector<std::pair<std::string, json>> out;
  for (auto& e : fakes.events->events())
    if (e.first == name) out.push_back(e);
  return out;
}

Settings saved_settings() {
  auto bytes = test::read_file(config_dir() / "settings.json");
  auto settings = read_settings(bytes);
  EXPECT_TRUE(settings.has_value());
  return settings.value_or(Settings{});
}

TEST(SetApiHosts, KeepsTrimmedHttpsEntriesAfterTheBuiltInOnes) {
  struct Row {
    const char* name;
    Strings entries, override, list;
  };
  const std::vector<Row> rows = {
      {"spaces and slash go, plain http and capital scheme are dropped",
       {" https://x.example/ ", "http://plain.example", "HTTPS://caps.example"},
       {"https://x.example"},
       {"https://one.example", "https://two.example", "https://x.example"}},
      {"an entry equal to a built-in one but for case or slash adds nothing",
       {"https://TWO.example//", "https://x.example/", "https://X.example"},
       {"https://TWO.example", "https://x.example", "https://X.example"},
       {"https://one.example", "https://two.example", "https://x.example"}},
      {"only non-https entries: the built-in bases alone",
       {"http://a.example", "ftp://b.example", "", "   ", "https:/c.example"},
       {},
       {"https://one.example", "https://two.example"}},
      {"a path stays", {"https://a.example/api/"}, {"https://a.example/api"},
       {"https://one.example", "https://two.example", "https://a.example/api"}},
  };
  ScriptedProbes probes;
  ReachRegistry registry(scripted(probes));
  // Spaces around pieces and empty pieces of the built-in text are skipped.
  ApiHosts hosts(" https://one.example ;;https://two.example;");
  EXPECT_EQ(hosts.base_list(), (Strings{"https://one.example", "https://two.example"}));
  EXPECT_TRUE(registry.bases(kApiSlot).empty());
  // One instance for all rows: each call replaces what the one before set.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    hosts.set(row.entries, registry);
    EXPECT_EQ(hosts.api_host_override(), row.override);
    EXPECT_EQ(hosts.base_list(), row.list);
    EXPECT_EQ(registry.bases(kApiSlot), row.list);
    EXPECT_TRUE(registry.bases(kMirrorSlot).empty());
  }
}

TEST(OrderedApiBases, ListOrderUntilMeasuredThenByTime) {
  ScriptedProbes probes;
  ReachRegistry registry(scripted(probes));
  ApiHosts hosts("https://one.example;https://two.example");
  hosts.set(Strings{"https://x.example", "https://y.example"}, registry);
  const Strings list = {"https://one.example", "https://two.example", "https://x.example", "https://y.example"};
  EXPECT_EQ(hosts.ordered(registry), list);

  probes.answer("https://one.example", std::nullopt, "down");
  probes.answer("https://x.example", 5);
  probes.answer("https://y.example", 9);
  // "two" is left out of the pass, so it stays unmeasured.
  registry.probe_round(kApiSlot, {"https://one.example", "https://x.example", "https://y.example"});
  EXPECT_EQ(hosts.ordered(registry),
            (Strings{"https://x.example", "https://y.example", "https://two.example", "https://one.example"}));
}

TEST(NetStatusJson, KeysInByteOrderAndNullForNoTime) {
  ScriptedProbes probes;
  ReachRegistry registry(scripted(probes));
  EXPECT_EQ(net_status_json(registry).dump(),
            R"({"api":{"checked":false,"list":[]},"data":{"checked":false,"list":[]}})");

  probes.answer("https://m1.example/", 12);
  probes.answer("https://m2.example/", std::nullopt, "short answer (3 bytes)");
  registry.probe_round(kMirrorSlot, {"https://m2.example/", "https://m1.example/"});
  registry.seed(kApiSlot, {{"https://api.example", 7, ""}});
  EXPECT_EQ(net_status_json(registry).dump(),
            R"j({"api":{"checked":false,"list":[{"base":"https://api.example","err":"","ms":7}]},)j"
            R"j("data":{"checked":true,"list":[{"base":"https://m1.example/","err":"","ms":12},)j"
            R"j({"base":"https://m2.example/","err":"short answer (3 bytes)","ms":null}]}})j");
}

TEST(NetRankStore, SavesTheSlotsListAndEmitsTheStatus) {
  test::FakeServices fakes;
  Settings start;
  start.lang = "de";
  start.net_data = {{"https://old.example/", 1, ""}};
  auto app = test::make_app(fakes, start);
  ScriptedProbes probes;
  probes.answer("https://api.example", 33);
  ReachRegistry registry(scripted(probes));
  registry.set_listener([&](reach_slot slot, const std::vector<Probe>& r) { net_rank_store(*app, registry, slot, r); });

  auto api = registry.probe_round(kApiSlot, {"https://api.example"});
  auto settings = app->settings.copy();
  EXPECT_EQ(settings.net_api, api);
  EXPECT_EQ(settings.net_data, start.net_data);
  EXPECT_EQ(saved_settings(), settings);

  // The mirror slot's pass replaces the old list, not adds to it.
  auto data = registry.probe_round(kMirrorSlot, {"https://m.example/"});
  settings = app->settings.copy();
  EXPECT_EQ(settings.net_data, data);
  EXPECT_EQ(settings.net_api, api);
  EXPECT_EQ(settings.lang, "de");
  EXPECT_EQ(saved_settings(), settings);

  auto events = named(fakes, "net_rank");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second["api"]["checked"], true);
  EXPECT_EQ(events[0].second["data"]["checked"], false);
  EXPECT_EQ(events[1].second, net_status_json(registry));
}

LauncherConfig catalogue(Strings mirrors, Strings api_hosts) {
  LauncherConfig config;
  config.mirrors = std::move(mirrors);
  config.api_hosts = std::move(api_hosts);
  return config;
}

TEST(StartReachability, SeedsSetsBasesListensAndStartsBothPasses) {
  ScriptedProbes probes;
  auto hosts_held = std::make_shared<ApiHosts>("https://api1.obryn.example;https://api2.obryn.example");
  auto registry_held = std::make_shared<ReachRegistry>(scripted(probes));
  ApiHosts& hosts = *hosts_held;
  ReachRegistry& registry = *registry_held;
  test::FakeServices fakes;
  fakes.process = std::make_shared<ProcessState>(registry_held, hosts_held);
  fakes.process->builtin_mirrors = "https://m1.example/eu/;https://m2.example/eu/";
  Settings settings;
  settings.extra_mirror = "  https://Extra.example/m ";
  settings.net_data = {{"https://m2.example/eu/", 40, ""}, {"https://m1.example/eu/", {}, "lost"}};
  settings.net_api = {{"https://api1.obryn.example", 9, ""}};
  auto app = test::make_app(fakes, settings);
  app->config.set(std::make_shared<const LauncherConfig>(
      catalogue({"https://extra.example/M/", "https://cat.example/eu/"},
                {"https://cat-api.example/", "http://plain.example"})));

  probes.close_gate();
  start_reachability(app);

  // Right after the start the reports show the cached lists, not yet checked.
  auto status = net_status_json(registry);
  EXPECT_EQ(status["data"]["checked"], false);
  EXPECT_EQ(status["data"]["list"].size(), 2u);
  EXPECT_EQ(status["api"]["checked"], false);
  EXPECT_EQ(status["api"]["list"][0]["base"], "https://api1.obryn.example");
  // The extra mirror (and the catalogue's spelling of it) is never measured.
  EXPECT_EQ(registry.bases(kMirrorSlot),
            (Strings{"https://cat.example/eu/", "https://m1.example/eu/", "https://m2.example/eu/"}));
  EXPECT_EQ(registry.bases(kApiSlot),
            (Strings{"https://api1.obryn.example", "https://api2.obryn.example", "https://cat-api.example"}));
  EXPECT_EQ(hosts.api_host_override(), Strings{"https://cat-api.example"});

  ASSERT_TRUE(probes.wait_for_calls(6));
  probes.answer("https://m1.example/eu/", 20);
  probes.open_gate();
  registry.wait_idle();

  EXPECT_EQ(named(fakes, "net_rank").size(), 2u);
  auto stored = app->settings.copy();
  EXPECT_EQ(stored.net_data, registry.records(kMirrorSlot).list);
  EXPECT_EQ(stored.net_api, registry.records(kApiSlot).list);
  EXPECT_EQ(stored.net_data.front(), (Probe{"https://m1.example/eu/", 20, ""}));
  EXPECT_TRUE(registry.records(kMirrorSlot).measured);
  EXPECT_TRUE(registry.records(kApiSlot).measured);
  EXPECT_EQ(saved_settings(), stored);
}

TEST(StartReachability, WithoutCatalogueTheApiSlotPassIsEmpty) {
  ScriptedProbes probes;
  auto registry_held = std::make_shared<ReachRegistry>(scripted(probes));
  ReachRegistry& registry = *registry_held;
  test::FakeServices fakes;
  fakes.process = std::make_shared<ProcessState>(registry_held, std::make_shared<ApiHosts>("https://api1.obryn.example"));
  fakes.process->builtin_mirrors = "https://m1.example/eu/";
  auto app = test::make_app(fakes);
  start_reachability(app);
  registry.wait_idle();

  EXPECT_TRUE(registry.bases(kApiSlot).empty());
  EXPECT_EQ(registry.bases(kMirrorSlot), Strings{"https://m1.example/eu/"});
  auto api = registry.records(kApiSlot);
  EXPECT_TRUE(api.measured);
  EXPECT_TRUE(api.list.empty());
  EXPECT_TRUE(app->settings.copy().net_api.empty());
  EXPECT_EQ(named(fakes, "net_rank").size(), 2u);
  for (const auto& [slot, base] : probes.calls()) {
    EXPECT_EQ(slot, kMirrorSlot);
    EXPECT_EQ(base, "https://m1.example/eu/");
  }
}

TEST(AppMirrorList, RankedByTheRegistryAndFirstMirrorDemoted) {
  auto clock = std::make_shared<HandClock>(kT0);
  ScriptedProbes probes;
  probes.answer("https://m1.example/eu/", 10);
  probes.answer("https://m2.example/eu/", 20);
  probes.answer("https://m3.example/eu/", 30);
  auto registry_held = std::make_shared<ReachRegistry>(scripted(probes, clock));
  ReachRegistry& registry = *registry_held;
  test::FakeServices fakes;
  fakes.process = std::make_shared<ProcessState>(registry_held, std::make_shared<ApiHosts>());
  fakes.process->builtin_mirrors = "https://m1.example/eu/;https://m2.example/eu/;https://m3.example/eu/";
  auto app = test::make_app(fakes);
  auto lost = [&](const std::string& base) { registry.mark_lost(kMirrorSlot, base); };

  // Unmeasured: list order; measured: by time.
  registry.seed(kMirrorSlot, {{"https://m3.example/eu", 1, ""}});
  EXPECT_EQ(app_mirror_list(*app, "", nullptr).urls,
            (Strings{"https://m3.example/eu/", "https://m1.example/eu/", "https://m2.example/eu/"}));
  registry.probe_round(kMirrorSlot, registry.bases(kMirrorSlot));
  auto list = app_mirror_list(*app, "", nullptr);
  EXPECT_EQ(list.urls, (Strings{"https://m1.example/eu/", "https://m2.example/eu/", "https://m3.example/eu/"}));

  // Served by the first mirror: nothing changes.
  net::demote_first_mirror(list, true, lost);
  EXPECT_EQ(app_mirror_list(*app, "", nullptr).urls, list.urls);

  // Served by the second: the first is lost and goes last.
  list.current = 1;
  net::demote_first_mirror(list, true, lost);
  EXPECT_EQ(registry.records(kMirrorSlot).list.back(), (Probe{"https://m1.example/eu/", {}, "lost"}));
  EXPECT_EQ(app_mirror_list(*app, "", nullptr).urls,
            (Strings{"https://m2.example/eu/", "https://m3.example/eu/", "https://m1.example/eu/"}));

  // A job that failed on every mirror with the extra mirror first: the extra mirror gets a
  // "lost" record, which the next pass of the slot drops again.
  auto with_extra = app_mirror_list(*app, " https://extra.example/m ", nullptr);
  EXPECT_EQ(with_extra.urls.front(), "https://extra.example/m/");
  with_extra.failed.assign(with_extra.urls.size(), true);
  net::demote_first_mirror(with_extra, false, lost);
  EXPECT_EQ(registry.records(kMirrorSlot).list.back(), (Probe{"https://extra.example/m/", {}, "lost"}));
  registry.wait_idle();
  EXPECT_EQ(probes.calls().size(), 3u);  // within 30 s of the last pass: nothing measured

  clock->set(kT0 + 30);
  registry.probe_round(kMirrorSlot, registry.bases(kMirrorSlot));
  for (const auto& p : registry.records(kMirrorSlot).list) EXPECT_NE(p.base, "https://extra.example/m/");
}

// The commands measure with the registry of the app's process state.
TEST(NetCommands, CheckMeasuresBothListsEmitsTwiceThenAnswers) {
  const std::string body(20000, 'x');
  test::LoopbackServer mirror, api;
  mirror.route("/eu/launcher.json", test::Answer::ok(body));
  api.route("/ladder/api/c/msgs?room=all&after=0&limit=120", test::Answer::ok(body));
  test::ClosedPort dead;

  test::FakeServices fakes;
  auto app = test::make_app(fakes);
  const std::shared_ptr<ReachRegistry>& reach = fakes.process->reach;
  reach->set_bases(kMirrorSlot, {dead.base_url(), mirror.url("/eu/")});
  reach->set_bases(kApiSlot, {api.base_url()});
  reach->set_listener([weak = std::weak_ptr<App>(app), r = reach.get()](reach_slot slot, const std::vector<Probe>& p) {
    if (auto a = weak.lock()) net_rank_store(*a, *r, slot, p);
  });

  auto before = test::call(app, "net_status");
  ASSERT_TRUE(before.answer) << before.failure.value_or("");
  EXPECT_EQ((*before.answer)["data"]["checked"], false);
  EXPECT_EQ(named(fakes, "net_rank").size(), 0u);

  auto checked = test::call(app, "net_check");
  ASSERT_TRUE(checked.answer) << checked.failure.value_or("");
  const json& status = *checked.answer;
  EXPECT_EQ(status["data"]["checked"], true);
  EXPECT_EQ(status["api"]["checked"], true);
  ASSERT_EQ(status["data"]["list"].size(), 2u);
  EXPECT_EQ(status["data"]["list"][0]["base"], mirror.url("/eu/"));
  EXPECT_TRUE(status["data"]["list"][0]["ms"].is_number_unsigned());
  EXPECT_EQ(status["data"]["list"][1]["base"], dead.base_url());
  EXPECT_TRUE(status["data"]["list"][1]["ms"].is_null());
  EXPECT_NE(status["data"]["list"][1]["err"], "");
  EXPECT_EQ(status["api"]["list"][0]["base"], api.base_url());

  // Both events came before the answer; the last one shows what the answer shows.
  auto events = named(fakes, "net_rank");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second, status);
  EXPECT_EQ(test::call(app, "net_status").answer, status);
  auto saved = saved_settings();
  EXPECT_EQ(saved.net_data.size(), 2u);
  EXPECT_EQ(saved.net_api.size(), 1u);
  EXPECT_EQ(saved.net_data, app->settings.copy().net_data);
}

}  // namespace
}  // namespace obryn
