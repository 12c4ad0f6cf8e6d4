# Configures the scratch project (the key and host settings alone) once per row of the table
# below: a malformed value must stop configure with a line naming the setting, the entry and the
# rule; an accepted one must give the back end and the page the same servers.
#
#   cmake -DWORK_DIR=<scratch build folder> -P host_settings_test.cmake
#
# A row: <start> | <expectation> | SETTING=value | ...
#   start: "release" (the settings of a release with real hosts, then the row's) or "bare"
#          (the build's defaults, then the row's);
#   expectation: "refuse <text of the refusal>" or "accept <text found in the generated files
#          or configure's output>".
cmake_minimum_required(VERSION 3.25)

set(release [==[
OBRYN_CATALOGUE_PUBKEY=7Bs4CFYA6l5SW7AVhR83gy9n3s3aFy5kFMrA0PrsZAY=
OBRYN_UPDATER_PUBKEY=RWS9sVYBf6Dd79z+uVn2Rp7okqGzVRU78W8gC0to886R45ZwQP69Tf+4
OBRYN_API_BASES=https://eu1.obryn.net;https://eu2.obryn.net
OBRYN_MIRROR_BASES=https://eu1.obryn.net/eu/Ko3fTuXe9Nw-5820/;https://ru.obryn.net/eu/Ko3fTuXe9Nw-5820/;https://pub-1f2e.r2.dev/eu/Ko3fTuXe9Nw-5820/;https://eu2.obryn.net/eu/Ko3fTuXe9Nw-5820/
OBRYN_STORAGE_DOMAIN=r2.dev
OBRYN_UPDATER_ENDPOINTS=https://eu1.obryn.net/obryn/dl/updater.json;https://ru.obryn.net/obryn/dl/updater.json;https://eu2.obryn.net/obryn/dl/updater.json;https://code.obryn.net/obryn/obryn-launcher/releases/latest/download/updater.json
OBRYN_FEED_API_BASE=https://api.code.obryn.net/
OBRYN_FEED_RAW_BASE=https://raw.code.obryn.net/
OBRYN_FEED_CDN_BASE=https://cdn.obryn.net/gh/
OBRYN_RELAY_NODES=Poland:gnPoland:10.1.0.1;Germany:netGermany:10.1.0.2;Moscow:netMoscow:10.1.0.3
OBRYN_RELAY_PLACES=gnMoscow2:10.1.0.4
OBRYN_LOBBY_SERVERS=10.1.0.9:47443;lobby.obryn.net:47443
OBRYN_PUBLISHER_ENDPOINTS=10.2.0.1:27008;10.2.0.2:27004;10.2.0.3:27002
OBRYN_PUBLISHER_API_BASE=https://community.relic.net
]==])

set(rows [==[
release | accept 'eu1.obryn.net': 'netGermany',
release | accept 'ru.obryn.net': 'netMoscow',
release | accept const NET_STORAGE_DOMAIN = 'r2.dev';
release | accept '10.1.0.4': 'gnMoscow2',
release | accept api_bases = "https://eu1.obryn.net;https://eu2.obryn.net";
release | accept GN_RELIC_API_HOST = 'community.relic.net';
release | accept lobby_servers = "10.1.0.9:47443;lobby.obryn.net:47443";
release | accept const API_BASES = Object.freeze(['https://eu1.obryn.net', 'https://eu2.obryn.net']);
release | accept lobby_servers = "a.obryn.net;b.obryn.net:1;c.obryn.net:65535;10.0.0.0" | OBRYN_LOBBY_SERVERS=a.obryn.net;b.obryn.net:1;c.obryn.net:65535;10.0.0.0
release | accept 'eu1.obryn.net': 'netGermany',\n  'ru.obryn.net': 'netMoscow',\n}; | OBRYN_MIRROR_BASES=https://EU1.obryn.net/eu/a/;https://ru.obryn.net/eu/a/;https://s.r2.dev/eu/a/;https://eu1.obryn.net:8443/eu/a/
release | accept api_bases = "";\n | OBRYN_API_BASES= | OBRYN_MIRROR_BASES= | OBRYN_UPDATER_ENDPOINTS= | OBRYN_FEED_API_BASE= | OBRYN_FEED_RAW_BASE= | OBRYN_FEED_CDN_BASE= | OBRYN_STORAGE_DOMAIN= | OBRYN_RELAY_NODES= | OBRYN_RELAY_PLACES= | OBRYN_LOBBY_SERVERS= | OBRYN_PUBLISHER_ENDPOINTS= | OBRYN_PUBLISHER_API_BASE=
bare    | accept api_bases = "";\n
bare    | accept const API_BASES = Object.freeze(['', '']);
bare    | accept Hosts this build goes without (see README, Build settings) - on placeholder hosts: community API bases (no sign-in, chat or feedback), file mirrors, update endpoints, release-notes feed, raw-file feed, content-delivery feed; not set: relay nodes, lobby servers, publisher servers
release | accept api_bases = "https://eu2.obryn.net"; | OBRYN_API_BASES=https://api.obryn.example;https://eu2.obryn.net
release | accept const API_BASES = Object.freeze(['', 'https://eu2.obryn.net']); | OBRYN_API_BASES=https://api.obryn.example;https://eu2.obryn.net
bare    | accept api_bases = "http://127.0.0.1:{port};https://api2.obryn.localhost:1"; | OBRYN_LOOPBACK_API=ON | OBRYN_API_BASES=http://127.0.0.1:{port};https://api2.obryn.localhost:1 | OBRYN_LOBBY_SERVERS=127.0.0.1:{port} | OBRYN_PUBLISHER_ENDPOINTS=127.0.0.1:{port};127.0.0.1:{port};127.0.0.1:{port} | OBRYN_PUBLISHER_API_BASE=http://127.0.0.1:{port}
bare    | accept const API_BASES = Object.freeze(['', 'https://api2.obryn.localhost:1']); | OBRYN_LOOPBACK_API=ON | OBRYN_API_BASES=http://127.0.0.1:{port};https://api2.obryn.localhost:1
release | accept catalogue_pubkey = "7Bs4CFYA6l5SW7AVhR83gy9n3s3aFy5kFMrA0PrsZAY=";
release | accept updater_pubkey = "RWS9sVYBf6Dd79z+uVn2Rp7okqGzVRU78W8gC0to886R45ZwQP69Tf+4";
release | accept updater_pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUZEREEwN0YwMTU2QjFCRApSV1M5c1ZZQmY2RGQ3OXordVZuMlJwN29rcUd6VlJVNzhXOGdDMHRvODg2UjQ1WndRUDY5VGYrNAo="; | OBRYN_UPDATER_PUBKEY=dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUZEREEwN0YwMTU2QjFCRApSV1M5c1ZZQmY2RGQ3OXordVZuMlJwN29rcUd6VlJVNzhXOGdDMHRvODg2UjQ1WndRUDY5VGYrNAo=
bare    | accept This build carries the placeholder updater key (OBRYN_UPDATER_PUBKEY, see README, Build settings): it can never install a launcher update
release | accept lobby_servers = "@NAME253@:1;@LABEL63@.net"; | OBRYN_LOBBY_SERVERS=@NAME253@:1;@LABEL63@.net
release | accept Hosts this build goes without (see README, Build settings) - on placeholder hosts: publisher web API\n | OBRYN_PUBLISHER_API_BASE=https://community.obryn.example

release | refuse OBRYN_RELAY_NODES: "Poland:gnPoland:999.1.1.1" has an IPv4 address that is not four parts 0-255 without leading zeros | OBRYN_RELAY_NODES=Poland:gnPoland:999.1.1.1;Germany:netGermany:10.1.0.2;Moscow:netMoscow:10.1.0.3
release | refuse OBRYN_RELAY_NODES: "Germany:netGermany:01.2.3.4" has an IPv4 address | OBRYN_RELAY_NODES=Poland:gnPoland:10.1.0.1;Germany:netGermany:01.2.3.4;Moscow:netMoscow:10.1.0.3
release | refuse OBRYN_RELAY_PLACES: "gnMoscow2:1.2.3" has an IPv4 address | OBRYN_RELAY_PLACES=gnMoscow2:1.2.3
release | refuse OBRYN_RELAY_NODES/OBRYN_RELAY_PLACES: "10.1.0.2" is named twice | OBRYN_RELAY_PLACES=gnMoscow2:10.1.0.2
release | refuse OBRYN_RELAY_NODES/OBRYN_RELAY_PLACES: "10.1.0.1" is named twice | OBRYN_RELAY_NODES=Poland:gnPoland:10.1.0.1;Germany:netGermany:10.1.0.1;Moscow:netMoscow:10.1.0.3
release | refuse OBRYN_RELAY_NODES: "Poland:gnWarsaw:10.1.0.1" names a place that is not a text id of the page | OBRYN_RELAY_NODES=Poland:gnWarsaw:10.1.0.1;Germany:netGermany:10.1.0.2;Moscow:netMoscow:10.1.0.3
release | refuse must label its nodes Poland, Germany, Moscow in this order | OBRYN_RELAY_NODES=Germany:netGermany:10.1.0.2;Poland:gnPoland:10.1.0.1;Moscow:netMoscow:10.1.0.3
release | refuse OBRYN_RELAY_NODES: "Poland:gnPoland:10.1.0.1" must name three nodes (or be empty) | OBRYN_RELAY_NODES=Poland:gnPoland:10.1.0.1
release | refuse OBRYN_RELAY_NODES: "10.1.0.1" is not label:place:IPv4 | OBRYN_RELAY_NODES=10.1.0.1;Germany:netGermany:10.1.0.2;Moscow:netMoscow:10.1.0.3
release | refuse OBRYN_LOBBY_SERVERS: "10.1.0.9:0" has a port that is not a number from 1 to 65535 | OBRYN_LOBBY_SERVERS=10.1.0.9:0
release | refuse OBRYN_LOBBY_SERVERS: "10.1.0.9:65536" has a port | OBRYN_LOBBY_SERVERS=10.1.0.9:65536
release | refuse OBRYN_LOBBY_SERVERS: "lobby.obryn.net:080" has a port | OBRYN_LOBBY_SERVERS=lobby.obryn.net:080
release | refuse OBRYN_LOBBY_SERVERS: "lobby.obryn.net:" has a port | OBRYN_LOBBY_SERVERS=lobby.obryn.net:
release | refuse must name at most four servers (or be empty) | OBRYN_LOBBY_SERVERS=a.net;b.net;c.net;d.net;e.net
release | refuse OBRYN_LOBBY_SERVERS: "lobby.obryn.net:47443" is named twice | OBRYN_LOBBY_SERVERS=LOBBY.obryn.net;lobby.obryn.net:47443
release | refuse OBRYN_LOBBY_SERVERS: "::1:47443" is not host or host:port | OBRYN_LOBBY_SERVERS=::1:47443
release | refuse OBRYN_LOBBY_SERVERS: "lobby_1.net" has a host that is not a host name or IPv4 address | OBRYN_LOBBY_SERVERS=lobby_1.net
release | refuse OBRYN_LOBBY_SERVERS: "127.0.0.1:{port}" may hold {port} only in test builds (OBRYN_LOOPBACK_API) | OBRYN_LOBBY_SERVERS=127.0.0.1:{port}
release | refuse OBRYN_PUBLISHER_ENDPOINTS: "10.2.0.1:27008;10.2.0.2:27004" must name three endpoints | OBRYN_PUBLISHER_ENDPOINTS=10.2.0.1:27008;10.2.0.2:27004
release | refuse OBRYN_PUBLISHER_ENDPOINTS: "10.2.0.2:27002" must use port 27004 (the ports are 27008, 27004, 27002 in order) | OBRYN_PUBLISHER_ENDPOINTS=10.2.0.1:27008;10.2.0.2:27002;10.2.0.3:27004
release | refuse OBRYN_PUBLISHER_ENDPOINTS: "relic.net:27008" is not IPv4:port | OBRYN_PUBLISHER_ENDPOINTS=relic.net:27008;10.2.0.2:27004;10.2.0.3:27002
release | refuse OBRYN_PUBLISHER_ENDPOINTS: "256.2.0.1:27008" is not IPv4:port | OBRYN_PUBLISHER_ENDPOINTS=256.2.0.1:27008;10.2.0.2:27004;10.2.0.3:27002
release | refuse OBRYN_PUBLISHER_ENDPOINTS: "10.2.0.1:27008;10.2.0.2:27004;10.2.0.3:27002" is set without OBRYN_PUBLISHER_API_BASE | OBRYN_PUBLISHER_API_BASE=
release | refuse OBRYN_API_BASES: "https://eu1.obryn.net:0" has a port that is not a number from 1 to 65535 | OBRYN_API_BASES=https://eu1.obryn.net:0;https://eu2.obryn.net
release | refuse OBRYN_API_BASES: "https://a.net;;https://b.net" has an empty entry | OBRYN_API_BASES=https://a.net;;https://b.net
release | refuse OBRYN_API_BASES: "https://a.net;https://b.net;" has an empty entry | OBRYN_API_BASES=https://a.net;https://b.net;
release | refuse OBRYN_API_BASES: "https://a.net; https://b.net" holds a quote, backslash, bracket or blank | OBRYN_API_BASES=https://a.net; https://b.net
release | refuse OBRYN_API_BASES: "https://a"b.net;https://b.net" holds a quote | OBRYN_API_BASES=https://a"b.net;https://b.net
release | refuse OBRYN_FEED_RAW_BASE: "https://raw.net\x/" holds a quote, backslash | OBRYN_FEED_RAW_BASE=https://raw.net\x/
release | refuse OBRYN_MIRROR_BASES: "https://[::1]/eu/;https://b.net/eu/;https://c.net/eu/;https://d.net/eu/" holds a quote, backslash, bracket | OBRYN_MIRROR_BASES=https://[::1]/eu/;https://b.net/eu/;https://c.net/eu/;https://d.net/eu/
release | refuse OBRYN_API_BASES: "https://eu1.obryn.net/" must be scheme and host only, without a path or closing '/' | OBRYN_API_BASES=https://eu1.obryn.net/;https://eu2.obryn.net
release | refuse OBRYN_API_BASES: "https://eu1.obryn.net" is named twice | OBRYN_API_BASES=https://eu1.obryn.net;https://EU1.obryn.net
release | refuse OBRYN_API_BASES: "http://eu1.obryn.net" must begin with https:// (http:// only in test builds) | OBRYN_API_BASES=http://eu1.obryn.net;https://eu2.obryn.net
release | refuse OBRYN_API_BASES: "https://127.0.0.1:{port}" may hold {port} only in test builds (OBRYN_LOOPBACK_API) | OBRYN_API_BASES=https://127.0.0.1:{port};https://eu2.obryn.net
release | refuse OBRYN_API_BASES: "https://300.0.0.1" has an IPv4 address | OBRYN_API_BASES=https://300.0.0.1;https://eu2.obryn.net
release | refuse OBRYN_API_BASES: "eu1.obryn.net" is not a web address | OBRYN_API_BASES=eu1.obryn.net;https://eu2.obryn.net
release | refuse OBRYN_API_BASES: "https://0x7f.0.0.1" has a host that resolvers read as an IPv4 address in hex, octal, one number or fewer than four parts | OBRYN_API_BASES=https://0x7f.0.0.1;https://eu2.obryn.net
release | refuse OBRYN_MIRROR_BASES: "https://0x0a000001/eu/" has a host that resolvers read as an IPv4 address in hex, octal, one number or fewer than four parts | OBRYN_MIRROR_BASES=https://0x0a000001/eu/;https://b.net/eu/;https://c.net/eu/;https://d.net/eu/
release | refuse OBRYN_LOBBY_SERVERS: "0177.0.0.1" has a host that resolvers read as an IPv4 address in hex, octal, one number or fewer than four parts | OBRYN_LOBBY_SERVERS=0177.0.0.1
release | refuse OBRYN_LOBBY_SERVERS: "2130706433" has a host that resolvers read as an IPv4 address in hex, octal, one number or fewer than four parts | OBRYN_LOBBY_SERVERS=2130706433
release | refuse OBRYN_LOBBY_SERVERS: "0x7f000001:47443" has a host that resolvers read as an IPv4 address in hex, octal, one number or fewer than four parts | OBRYN_LOBBY_SERVERS=0x7f000001:47443
release | refuse OBRYN_PUBLISHER_API_BASE: "https://127.1" has a host that resolvers read as an IPv4 address in hex, octal, one number or fewer than four parts | OBRYN_PUBLISHER_API_BASE=https://127.1
release | refuse OBRYN_API_BASES: "https://a.123" has a host name whose last label is a number | OBRYN_API_BASES=https://a.123;https://eu2.obryn.net
release | refuse OBRYN_FEED_RAW_BASE: "https://raw.0x1f/" has a host name whose last label is a number | OBRYN_FEED_RAW_BASE=https://raw.0x1f/
release | refuse OBRYN_API_BASES: "https://a.net." has a host name ending in '.' | OBRYN_API_BASES=https://a.net.;https://eu2.obryn.net
release | refuse OBRYN_LOBBY_SERVERS: "lobby.obryn.net.:47443" has a host name ending in '.' | OBRYN_LOBBY_SERVERS=lobby.obryn.net.:47443
release | refuse OBRYN_API_BASES: "https://a.net" is named twice | OBRYN_API_BASES=https://a.net;https://a.net:443
release | refuse OBRYN_PUBLISHER_API_BASE: "https://community.relic.net:65536" has a port | OBRYN_PUBLISHER_API_BASE=https://community.relic.net:65536
release | refuse OBRYN_PUBLISHER_API_BASE: "https://community.relic.net/api" must be scheme and host only, without a path | OBRYN_PUBLISHER_API_BASE=https://community.relic.net/api
release | refuse OBRYN_MIRROR_BASES: "https://a.net/eu/;https://b.net/eu/;https://c.net/eu/" must name four bases | OBRYN_MIRROR_BASES=https://a.net/eu/;https://b.net/eu/;https://c.net/eu/
release | refuse OBRYN_MIRROR_BASES: "https://d.net/eu" must end in '/' | OBRYN_MIRROR_BASES=https://a.net/eu/;https://b.net/eu/;https://c.net/eu/;https://d.net/eu
release | refuse OBRYN_MIRROR_BASES: "https://d.net:{port}/eu/" may not hold {port} | OBRYN_MIRROR_BASES=https://a.net/eu/;https://b.net/eu/;https://c.net/eu/;https://d.net:{port}/eu/ | OBRYN_LOOPBACK_API=ON
release | refuse OBRYN_MIRROR_BASES: "https://a.net/eu/?k=1" has a path with characters outside | OBRYN_MIRROR_BASES=https://a.net/eu/?k=1;https://b.net/eu/;https://c.net/eu/;https://d.net/eu/
release | refuse OBRYN_UPDATER_ENDPOINTS: "https://d.net/dl/" must name a file | OBRYN_UPDATER_ENDPOINTS=https://a.net/u.json;https://b.net/u.json;https://c.net/u.json;https://d.net/dl/
release | refuse OBRYN_FEED_CDN_BASE: "https://cdn.obryn.net/gh" must end in '/' | OBRYN_FEED_CDN_BASE=https://cdn.obryn.net/gh
release | refuse OBRYN_FEED_API_BASE: "https://a.net/;https://b.net/" must name one base | OBRYN_FEED_API_BASE=https://a.net/;https://b.net/
release | refuse OBRYN_STORAGE_DOMAIN: "https://r2.dev" is not a domain name | OBRYN_STORAGE_DOMAIN=https://r2.dev
release | refuse OBRYN_CATALOGUE_PUBKEY: "7Bs4CFYA6l5SW7AVhR83gy9n3s3aFy5kFMrA0PrsZAY" is not the base64 text of 32 bytes | OBRYN_CATALOGUE_PUBKEY=7Bs4CFYA6l5SW7AVhR83gy9n3s3aFy5kFMrA0PrsZAY
release | refuse OBRYN_CATALOGUE_PUBKEY: "7Bs4CFYA6l5SW7AVhR83gy9n3s3aFy5kFMrA0PrsZAZ=" is not the base64 text of 32 bytes | OBRYN_CATALOGUE_PUBKEY=7Bs4CFYA6l5SW7AVhR83gy9n3s3aFy5kFMrA0PrsZAZ=
release | refuse OBRYN_CATALOGUE_PUBKEY: "7Bs4CFYA6l5SW7AVhR83gy9n3s3aFy5kFMrA0PrsZAYA" is not the base64 text of 32 bytes | OBRYN_CATALOGUE_PUBKEY=7Bs4CFYA6l5SW7AVhR83gy9n3s3aFy5kFMrA0PrsZAYA
release | refuse OBRYN_CATALOGUE_PUBKEY: "RWS9sVYBf6Dd79z+uVn2Rp7okqGzVRU78W8gC0to886R45ZwQP69Tf+4" is not the base64 text of 32 bytes | OBRYN_CATALOGUE_PUBKEY=RWS9sVYBf6Dd79z+uVn2Rp7okqGzVRU78W8gC0to886R45ZwQP69Tf+4
release | refuse OBRYN_CATALOGUE_PUBKEY: "abc"def" is not the base64 text of 32 bytes | OBRYN_CATALOGUE_PUBKEY=abc"def
release | refuse OBRYN_UPDATER_PUBKEY: "abc"def" is not a minisign public key | OBRYN_UPDATER_PUBKEY=abc"def
release | refuse OBRYN_UPDATER_PUBKEY: "RWS9sVYBf6Dd79z+uVn2Rp7okqGzVRU78W8gC0to886R45ZwQP69Tf+" is not a minisign public key | OBRYN_UPDATER_PUBKEY=RWS9sVYBf6Dd79z+uVn2Rp7okqGzVRU78W8gC0to886R45ZwQP69Tf+
release | refuse OBRYN_UPDATER_PUBKEY: "7Bs4CFYA6l5SW7AVhR83gy9n3s3aFy5kFMrA0PrsZAY=" is not a minisign public key | OBRYN_UPDATER_PUBKEY=7Bs4CFYA6l5SW7AVhR83gy9n3s3aFy5kFMrA0PrsZAY=
release | refuse OBRYN_UPDATER_PUBKEY: "UldTOXNWWUJmNkRkNzl6K3VWbjJScDdva3FHelZSVTc4VzhnQzB0bzg4NlI0NVp3UVA2OVRmKzQK" is not a minisign public key | OBRYN_UPDATER_PUBKEY=UldTOXNWWUJmNkRkNzl6K3VWbjJScDdva3FHelZSVTc4VzhnQzB0bzg4NlI0NVp3UVA2OVRmKzQK
release | refuse OBRYN_UPDATER_PUBKEY: "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUZEREEwN0YwMTU2QjFCRApSV1M5c1ZZQmY2RGQ3OXordVZuMlJwN29rcUd6VlJVNzhXOGdDMHRvODg2UjQ1WndRUDY5VGYrNAp=" is not a minisign public key | OBRYN_UPDATER_PUBKEY=dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUZEREEwN0YwMTU2QjFCRApSV1M5c1ZZQmY2RGQ3OXordVZuMlJwN29rcUd6VlJVNzhXOGdDMHRvODg2UjQ1WndRUDY5VGYrNAp=
release | refuse OBRYN_LOBBY_SERVERS: "@NAME254@" has a host name longer than 253 characters | OBRYN_LOBBY_SERVERS=@NAME254@
release | refuse OBRYN_API_BASES: "https://@LABEL64@.net" has a host name with a label longer than 63 characters | OBRYN_API_BASES=https://@LABEL64@.net;https://eu2.obryn.net
release | refuse OBRYN_STORAGE_DOMAIN: "@LABEL64@.dev" has a host name with a label longer than 63 characters | OBRYN_STORAGE_DOMAIN=@LABEL64@.dev
]==])

if(NOT WORK_DIR)
  message(FATAL_ERROR "WORK_DIR is not set")
endif()
get_filename_component(scratch ${CMAKE_CURRENT_LIST_DIR}/scratch ABSOLUTE)
string(ASCII 1 semi)
string(ASCII 2 line_end)

# The lines of a block as a list; ";" inside them stands as `semi`.
function(block_lines text out)
  string(REPLACE ";" "${semi}" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  list(FILTER text EXCLUDE REGEX "^ *$")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The initial cache of a row: its start, then its own settings, as set() lines whose values
# are bracket arguments, so ";" and quotes reach the project as written.
function(row_cache start settings file)
  set(lines "")
  if(start STREQUAL "release")
    block_lines("${release}" lines)
  endif()
  list(APPEND lines ${settings})
  set(text "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(FIND "${line}" "=" eq)
    string(SUBSTRING "${line}" 0 ${eq} name)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${line}" ${from} -1 value)
    string(REPLACE "${semi}" ";" value "${value}")
    string(APPEND text "set(${name} [=====[${value}]=====] CACHE STRING \"\" FORCE)\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# The value of a `std::string_view` of the generated values.
function(header_value header name out)
  string(REGEX MATCH "view ${name} = \"([^\"]*)\";" _ "${header}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(host_of url out)
  string(REGEX REPLACE "^[a-z]+://([^/:]*).*$" "\\1" host "${url}")
  string(TOLOWER "${host}" host)
  set(${out} "${host}" PARENT_SCOPE)
endfunction()

# A page table's entries as key=value, against what the back end's values give; a difference
# goes to the caller's `problems`.
macro(compare_places what part want)
  string(REGEX MATCHALL "'[^']*': '[^']*'" got "${part}")
  list(TRANSFORM got REPLACE "'([^']*)': '([^']*)'" "\\1=\\2")
  if(NOT "${got}" STREQUAL "${want}")
    list(APPEND problems "${what}: page [${got}], back end [${want}]")
  endif()
endmacro()

# The back end's and the page's copies of one accepted configuration must name the same servers.
function(check_agreement dir row)
  file(READ ${dir}/generated/obryn/build_values.cpp header)
  file(READ ${dir}/generated/page/23-api-bases.js api_part)
  file(READ ${dir}/generated/page/34-servers-hosts.js net_part)
  file(READ ${dir}/generated/page/35-gamenet-hosts.js gn_part)
  set(problems "")

  # API bases: the page's non-empty ones are the back end's, in order, less those with "{port}".
  header_value("${header}" api_bases backend)
  list(FILTER backend EXCLUDE REGEX "\\{port\\}")
  string(REGEX MATCH "API_BASES = [^\n]*" api_line "${api_part}")
  string(REGEX MATCHALL "'[^']*'" page "${api_line}")
  list(TRANSFORM page REPLACE "'" "")
  list(FILTER page EXCLUDE REGEX "^$")
  if(NOT "${page}" STREQUAL "${backend}")
    list(APPEND problems "API bases: page [${page}], back end [${backend}]")
  endif()

  # Mirror places: the hosts of the back end's first, second and fourth mirror.
  header_value("${header}" mirror_bases mirrors)
  set(want "")
  set(seen "")
  set(positions 0 1 3)
  set(names netGermany netMoscow netGermany)
  foreach(i place IN ZIP_LISTS positions names)
    list(LENGTH mirrors n)
    if(i LESS n)
      list(GET mirrors ${i} base)
      host_of("${base}" host)
      if(NOT host IN_LIST seen)
        list(APPEND want "${host}=${place}")
        list(APPEND seen "${host}")
      endif()
    endif()
  endforeach()
  compare_places("mirror places" "${net_part}" "${want}")

  # Relay places: the back end's nodes and further places, in order.
  header_value("${header}" relay_nodes nodes)
  header_value("${header}" relay_places places)
  set(want "")
  foreach(entry IN LISTS nodes places)
    string(REGEX REPLACE "^(.*:)?([^:]+):([^:]+)$" "\\3=\\2" pair "${entry}")
    list(APPEND want "${pair}")
  endforeach()
  compare_places("relay places" "${gn_part}" "${want}")

  header_value("${header}" publisher_api_base api_base)
  host_of("${api_base}" want)
  string(REGEX MATCH "GN_RELIC_API_HOST = '([^']*)'" _ "${gn_part}")
  if(NOT api_base STREQUAL "" AND NOT CMAKE_MATCH_1 STREQUAL want)
    list(APPEND problems "publisher API host: page '${CMAKE_MATCH_1}', back end '${want}'")
  endif()
  if(problems)
    list(JOIN problems "; " problems)
    message(SEND_ERROR "${row}\n  back end and page differ: ${problems}")
  endif()
endfunction()

# Names at and past the length limits, written into the rows as @NAME253@ and the like.
string(REPEAT "a" 63 LABEL63)
set(LABEL64 "${LABEL63}a")
string(REPEAT "b" 61 tail)
set(NAME253 "${LABEL63}.${LABEL63}.${LABEL63}.${tail}")
set(NAME254 "${NAME253}b")
string(CONFIGURE "${rows}" rows @ONLY)
block_lines("${rows}" row_lines)
set(index 0)
foreach(row IN LISTS row_lines)
  math(EXPR index "${index} + 1")
  string(REPLACE " | " ";" fields "${row}")
  list(POP_FRONT fields start expectation)
  string(STRIP "${start}" start)
  string(REPLACE "${semi}" ";" shown "${row}")
  string(REPLACE "${semi}" ";" expectation "${expectation}")
  string(REPLACE "\\n" "\n" expectation "${expectation}")
  string(REGEX MATCH "^(accept|refuse) (.*)$" _ "${expectation}")
  set(kind "${CMAKE_MATCH_1}")
  set(text "${CMAKE_MATCH_2}")

  set(dir ${WORK_DIR}/row${index})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  row_cache("${start}" "${fields}" ${dir}/settings.cmake)
  execute_process(COMMAND ${CMAKE_COMMAND} -C ${dir}/settings.cmake -S ${scratch} -B ${dir}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps long messages; the refusal is compared as one line.
  string(REGEX REPLACE "\n +" " " said "${out}${err}")

  if(kind STREQUAL "refuse")
    string(FIND "${said}" "${text}" at)
    if(NOT failed OR at EQUAL -1)
      message(SEND_ERROR "row ${index}: ${shown}\n  expected the refusal \"${text}\"; configure said:\n${out}${err}")
    endif()
  else()
    if(failed)
      message(SEND_ERROR "row ${index}: ${shown}\n  was refused:\n${out}${err}")
      continue()
    endif()
    file(READ ${dir}/generated/obryn/build_values.cpp written)
    file(READ ${dir}/generated/obryn/build_loopback.hpp loopback)
    string(APPEND written "${loopback}")
    foreach(part 23-api-bases 34-servers-hosts 35-gamenet-hosts)
      file(READ ${dir}/generated/page/${part}.js js)
      string(APPEND written "${js}")
    endforeach()
    string(FIND "${written}${said}" "${text}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "row ${index}: ${shown}\n  expected \"${text}\" in the generated files or the output")
    endif()
    check_agreement(${dir} "row ${index}: ${shown}")
  endif()
endforeach()
