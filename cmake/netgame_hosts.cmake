# The game-network servers of a release: the makers' relay nodes and lobby servers and the
# publisher's game servers and web API. Without a value a build has none of them, and its checks
# send nothing anywhere: the documentation ranges once used as placeholders are some networks'
# own addresses.
#
# Each value is checked here, so a malformed release setting stops the build instead of
# shipping a list the program would read as empty. The page's copy of the relay place names and
# of the publisher API host is written from the same values (OBRYN_GN_PAGE_PLACES and
# OBRYN_GN_PAGE_API_HOST, used by app/shell).
set(OBRYN_RELAY_NODES ""
    CACHE STRING "built-in relay nodes in check order, ';'-separated label:place:IPv4 (place: the page's text id of its place name)")
set(OBRYN_RELAY_PLACES ""
    CACHE STRING "further relay nodes of the makers the page names by place, ';'-separated place:IPv4")
set(OBRYN_LOBBY_SERVERS ""
    CACHE STRING "default lobby servers, ';'-separated host:port (port 47443 when left out)")
set(OBRYN_PUBLISHER_ENDPOINTS ""
    CACHE STRING "the publisher's three game-server endpoints, ';'-separated IPv4:port")
set(OBRYN_PUBLISHER_API_BASE ""
    CACHE STRING "scheme and host of the publisher's community web API")

# "{port}" stands where test builds put a loopback port at start (see README, Testing).
set(_port "([0-9]+|\\{port\\})")
set(_ipv4 "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")
set(_place "[A-Za-z][A-Za-z0-9_]*")

function(_obryn_gn_check variable entry_regex)
  foreach(entry IN LISTS ${variable})
    if(NOT entry MATCHES "^${entry_regex}$")
      message(FATAL_ERROR "${variable}: \"${entry}\" is not of the form the setting's help names")
    endif()
  endforeach()
endfunction()

_obryn_gn_check(OBRYN_RELAY_NODES "[^:;]+:${_place}:${_ipv4}")
_obryn_gn_check(OBRYN_RELAY_PLACES "${_place}:${_ipv4}")
_obryn_gn_check(OBRYN_LOBBY_SERVERS "[^:;, ]+(:${_port})?")
_obryn_gn_check(OBRYN_PUBLISHER_ENDPOINTS "${_ipv4}:${_port}")
if(NOT OBRYN_PUBLISHER_API_BASE STREQUAL "" AND
   NOT OBRYN_PUBLISHER_API_BASE MATCHES "^https?://([A-Za-z0-9.-]+)(:${_port})?/?$")
  message(FATAL_ERROR "OBRYN_PUBLISHER_API_BASE: \"${OBRYN_PUBLISHER_API_BASE}\" is not scheme://host[:port]")
endif()
# Half a publisher check would report a problem that is only a missing setting.
if((OBRYN_PUBLISHER_ENDPOINTS STREQUAL "") AND NOT (OBRYN_PUBLISHER_API_BASE STREQUAL ""))
  message(FATAL_ERROR "OBRYN_PUBLISHER_API_BASE is set without OBRYN_PUBLISHER_ENDPOINTS")
endif()
if(NOT (OBRYN_PUBLISHER_ENDPOINTS STREQUAL "") AND (OBRYN_PUBLISHER_API_BASE STREQUAL ""))
  message(FATAL_ERROR "OBRYN_PUBLISHER_ENDPOINTS is set without OBRYN_PUBLISHER_API_BASE")
endif()

# The page's table: address -> place text id, the built-in nodes first.
set(OBRYN_GN_PAGE_PLACES "")
foreach(entry IN LISTS OBRYN_RELAY_NODES OBRYN_RELAY_PLACES)
  string(REGEX REPLACE "^(.*:)?(${_place}):(${_ipv4})$" "  '\\3': '\\2',\n" line "${entry}")
  string(APPEND OBRYN_GN_PAGE_PLACES "${line}")
endforeach()
set(OBRYN_GN_PAGE_API_HOST "")
if(OBRYN_PUBLISHER_API_BASE MATCHES "^https?://([A-Za-z0-9.-]+)")
  set(OBRYN_GN_PAGE_API_HOST "${CMAKE_MATCH_1}")
endif()
