#pragma once
// What the Servers list and the Online play panel are drawn from, as the back end answers
// `net_status` and `game_net_check`: measured and unmeasured mirrors, usable and unusable relay
// nodes, a cut lobby stream and a closed port of the publisher's servers. The makers' hosts are
// those of the test build's settings (scripts/test.sh), which the page names by place.
#include <nlohmann/json.hpp>

namespace obryn::test {

inline nlohmann::json sample_net_status() {
  using nlohmann::json;
  return {{"data",
           {{"checked", true},
            {"list",
             {{{"base", "https://m2.obryn.localhost:1/eu/"}, {"ms", 41}},
              {{"base", "https://m3.obryn.localhost:1/eu/"}, {"ms", 95}},
              {{"base", "https://mirror.example.net/obryn/"}}}}}},
          {"api", {{"checked", false}, {"list", {{{"base", "https://m4.obryn.localhost:2"}, {"ms", 63}}}}}}};
}

inline nlohmann::json sample_game_net() {
  using nlohmann::json;
  return {
      {"ts", 1773400000},
      {"port", 47100},
      {"list", "ladder"},
      {"nearest", "192.0.2.12"},
      {"nodes",
       {{{"ip", "192.0.2.11"}, {"udp", {{"ms", 48}, {"got", 40}, {"n", 40}, {"tail", 6}, {"usable", true}}},
         {"tcp", {{"state", "cut"}, {"kb", 33}}}},
        {{"ip", "192.0.2.12"}, {"udp", {{"ms", 22}, {"got", 40}, {"n", 40}, {"tail", 6}, {"usable", true}}},
         {"tcp", {{"state", "ok"}, {"kb", 512}}}},
        {{"ip", "198.51.100.9"},
         {"name", "Extra"},
         {"udp", {{"ms", 130}, {"got", 9}, {"n", 40}, {"tail", 0}, {"usable", false}}},
         {"tcp", {{"state", "none"}}}}}},
      {"lobby",
       {{"pick", 0},
        {"servers",
         {{{"host", "lobby1.obryn.example"}, {"port", 47443}, {"ip", "203.0.113.4"}, {"state", "cut"},
           {"connect_ms", 31}, {"stream", true}, {"bytes", 34000}, {"stream_ms", 1250}},
          {{"host", "lobby2.obryn.example"}, {"port", 47443}, {"state", "dns"}}}}}},
      {"relic",
       {{"relays", {"198.51.100.1:27008", "198.51.100.2:27004", "198.51.100.3:27002"}},
        {"relays_ms", {-1, 200, 201}},
        {"closed", 1},
        {"stream_ok", false},
        {"stream_kb", 33},
        {"stream_s", 4},
        {"problem", true}}},
  };
}
}  // namespace obryn::test
