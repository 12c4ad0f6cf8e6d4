# The hosts of a release: the makers' file mirrors, community service, update descriptions and
# source feeds, their relay nodes and lobby servers, and the publisher's game servers and web
# API. The first group defaults to placeholders under the reserved domain obryn.example, which
# the HTTP client refuses before any look-up; the game-network group has no default. Either way
# a build without the real hosts sends nothing to them, and configure says so in one line.
#
# host_check.cmake checks every value and derives the back end's and the page's copies from the
# checked text; host_files.cmake writes them. A scratch project includes the same three files to
# test the rules (tests/config).

# Test builds only: "{port}" in the built-in API bases and the publisher API base is replaced at
# start by the environment variable OBRYN_TEST_API_PORT (the loopback community service's port),
# in the lobby servers and publisher endpoints by OBRYN_TEST_NET_PORT (the game-server fakes'
# port, also the relay nodes' UDP and TCP port), and OBRYN_TEST_FRAME_PROBE=1 turns on the page's
# frame probe for the start-up benchmark. Release builds never read these variables, and the
# checker refuses "{port}" in them.
option(OBRYN_LOOPBACK_API "Let whole-program tests point the built-in API bases at a loopback port" OFF)
if(OBRYN_LOOPBACK_API)
  set(OBRYN_LOOPBACK_API_VALUE true)
  set(OBRYN_LOOPBACK_API_NUMBER 1)
else()
  set(OBRYN_LOOPBACK_API_VALUE false)
  set(OBRYN_LOOPBACK_API_NUMBER 0)
endif()

set(OBRYN_UPDATER_ENDPOINTS "https://dl1.obryn.example/obryn/dl/updater.json;https://dl2.obryn.example/obryn/dl/updater.json;https://dl3.obryn.example/obryn/dl/updater.json;https://code.obryn.example/obryn/obryn-launcher/releases/latest/download/updater.json"
    CACHE STRING "four update-description addresses, ';'-separated")
set(OBRYN_MIRROR_BASES "https://m1.obryn.example/eu/Ko3fTuXe9Nw-5820/;https://m2.obryn.example/eu/Ko3fTuXe9Nw-5820/;https://m3.obryn.example/eu/Ko3fTuXe9Nw-5820/;https://m4.obryn.example/eu/Ko3fTuXe9Nw-5820/"
    CACHE STRING "four built-in file-mirror bases, ';'-separated, each ending in '/'")
set(OBRYN_API_BASES "https://api1.obryn.example;https://api2.obryn.example"
    CACHE STRING "two built-in community API bases (scheme and host), ';'-separated")
set(OBRYN_FEED_API_BASE "https://api.code.obryn.example/"
    CACHE STRING "release service of the source-hosting service (release notes)")
set(OBRYN_FEED_RAW_BASE "https://raw.code.obryn.example/"
    CACHE STRING "raw-file service of the source-hosting service (events list, change logs)")
set(OBRYN_FEED_CDN_BASE "https://cdn.obryn.example/gh/"
    CACHE STRING "content-delivery copy of the source-hosting service's repositories")
set(OBRYN_STORAGE_DOMAIN ""
    CACHE STRING "public domain of the object-storage service that holds the third file mirror (the page names hosts there by the service)")

set(OBRYN_RELAY_NODES ""
    CACHE STRING "the three built-in relay nodes, ';'-separated label:place:IPv4 (labels Poland, Germany, Moscow; place: the page's text id of its place name)")
set(OBRYN_RELAY_PLACES ""
    CACHE STRING "further relay nodes of the makers the page names by place, ';'-separated place:IPv4")
set(OBRYN_LOBBY_SERVERS ""
    CACHE STRING "up to four default lobby servers, ';'-separated host:port (port 47443 when left out)")
set(OBRYN_PUBLISHER_ENDPOINTS ""
    CACHE STRING "the publisher's three game-server endpoints, ';'-separated IPv4:port (ports 27008, 27004, 27002)")
set(OBRYN_PUBLISHER_API_BASE ""
    CACHE STRING "scheme and host of the publisher's community web API")

include(${CMAKE_CURRENT_LIST_DIR}/host_check.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/host_files.cmake)
