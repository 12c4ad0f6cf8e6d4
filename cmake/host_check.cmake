# Checks every host setting (declared in host_settings.cmake) and derives from the checked text
# what the back end and the page read. A value the program would read differently from the page,
# or as nothing, stops configure with one line: the setting, the entry, the rule.
#
# Rules for every entry: no quote, backslash, bracket, blank or control character (they would
# break the generated C++ and script texts, or be split differently by their readers); no empty
# entry; host names of labels up to 63 characters, up to 253 in all, without a closing dot and
# with a last label that is no number; IPv4 addresses as four parts 0-255 without leading zeros,
# and no host that resolvers read as an IPv4 address written otherwise; ports 1-65535; web
# addresses on https with a host name or IPv4 address; "{port}" only in test builds
# (OBRYN_LOOPBACK_API), which also may use http; no entry twice (the default port written out
# or left out is the same entry).

set(_o_octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])")
set(_o_ipv4 "${_o_octet}\\.${_o_octet}\\.${_o_octet}\\.${_o_octet}")
set(_o_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
set(_o_hostname "${_o_label}(\\.${_o_label})*")
# A part of an IPv4 address as resolvers read it (inet_aton, libcurl, a web page's URL parser):
# decimal, octal after a leading 0, hexadecimal after 0x; an address of one to four such parts.
set(_o_number "(0[xX][0-9A-Fa-f]*|[0-9]+)")
set(_o_numbers "${_o_number}(\\.${_o_number})?(\\.${_o_number})?(\\.${_o_number})?")
set(_o_decimal "(0|[1-9][0-9]*)")
set(_o_place "[A-Za-z][A-Za-z0-9_]*")
# Characters of a path besides letters and digits (RFC 3986, without ";" which separates entries).
set(_o_path "/[A-Za-z0-9._~!$&'()*+,=:@%/-]*")
set(_o_controls "")
foreach(code RANGE 1 31)
  string(ASCII ${code} char)
  string(APPEND _o_controls "${char}")
endforeach()
string(ASCII 127 char)
string(APPEND _o_controls "${char}")

# The place names the page has texts for: the ids of its English texts.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../ui/src/01-texts-en.js _o_text_lines REGEX "^    [A-Za-z][A-Za-z0-9_]*: ")
set(_o_text_ids "")
foreach(line IN LISTS _o_text_lines)
  string(REGEX MATCH "^    ([A-Za-z0-9_]+):" _ "${line}")
  list(APPEND _o_text_ids "${CMAKE_MATCH_1}")
endforeach()

function(_obryn_refuse setting entry rule)
  message(FATAL_ERROR "${setting}: \"${entry}\" ${rule}")
endfunction()

# The entries of a ";"-separated setting, each checked for the characters no entry may hold.
# `out` is a list of indexes, not of entries: CMake's lists would split an entry again.
function(_obryn_entries setting out)
  set(value "${${setting}}")
  set(indexes "")
  if(NOT value STREQUAL "")
    foreach(bad "\"" "\\" "[" "]" " ")
      string(FIND "${value}" "${bad}" at)
      if(at GREATER -1)
        _obryn_refuse(${setting} "${value}" "holds a quote, backslash, bracket or blank")
      endif()
    endforeach()
    if(value MATCHES "[${_o_controls}]")
      _obryn_refuse(${setting} "${value}" "holds a control character")
    endif()
    list(LENGTH value count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      list(GET value ${i} entry)
      if(entry STREQUAL "")
        _obryn_refuse(${setting} "${value}" "has an empty entry (two ';' in a row, or one at an end)")
      endif()
      list(APPEND indexes ${i})
    endforeach()
  endif()
  set(${out} "${indexes}" PARENT_SCOPE)
endfunction()

function(_obryn_count setting allowed what)
  list(LENGTH ${setting} count)
  if(NOT count EQUAL 0 AND NOT count IN_LIST allowed)
    _obryn_refuse(${setting} "${${setting}}" "must name ${what} (or be empty)")
  endif()
endfunction()

# A decimal port 1-65535 without leading zeros, or "{port}" where the program fills it in
# (`fills_port`) and only in test builds.
function(_obryn_port setting entry port fills_port)
  if(port STREQUAL "{port}")
    if(NOT fills_port)
      _obryn_refuse(${setting} "${entry}" "may not hold {port}: the program fills it in only in API bases, lobby servers and publisher servers")
    elseif(NOT OBRYN_LOOPBACK_API)
      _obryn_refuse(${setting} "${entry}" "may hold {port} only in test builds (OBRYN_LOOPBACK_API)")
    endif()
  elseif(NOT port MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?$" OR port GREATER 65535)
    _obryn_refuse(${setting} "${entry}" "has a port that is not a number from 1 to 65535")
  endif()
endfunction()

# The lengths a name lookup takes: labels of at most 63 characters, at most 253 in all.
function(_obryn_name_length setting entry name)
  string(LENGTH "${name}" length)
  if(length GREATER 253)
    _obryn_refuse(${setting} "${entry}" "has a host name longer than 253 characters")
  endif()
  string(REPLACE "." ";" labels "${name}")
  foreach(label IN LISTS labels)
    string(LENGTH "${label}" length)
    if(length GREATER 63)
      _obryn_refuse(${setting} "${entry}" "has a host name with a label longer than 63 characters")
    endif()
  endforeach()
endfunction()

# A host name, or an IPv4 address. What a resolver would read as an address is one only in the
# plain form: "0x7f.0.0.1", "0177.0.0.1", "127.1" and "2130706433" all reach 127.0.0.1, while
# the checks here and the page's tables would take them for names. A host name whose last label
# is a number is no address a web page takes (its URL parser reads it as a failed IPv4 address),
# and a closing dot makes a second spelling of the same name.
function(_obryn_host setting entry host)
  if(host MATCHES "^${_o_ipv4}$")
    # the one form of an IPv4 address
  elseif(host MATCHES "^${_o_hostname}\\.$")
    _obryn_refuse(${setting} "${entry}" "has a host name ending in '.' (write it without the closing dot)")
  elseif(host MATCHES "^${_o_decimal}\\.${_o_decimal}\\.${_o_decimal}\\.${_o_decimal}$"
         OR (host MATCHES "^[0-9.]+$" AND NOT host MATCHES "^${_o_numbers}$"))
    _obryn_refuse(${setting} "${entry}" "has an IPv4 address that is not four parts 0-255 without leading zeros")
  elseif(host MATCHES "^${_o_numbers}$")
    _obryn_refuse(${setting} "${entry}" "has a host that resolvers read as an IPv4 address in hex, octal, one number or fewer than four parts (write it as four decimal parts 0-255 without leading zeros)")
  elseif(NOT host MATCHES "^${_o_hostname}$")
    _obryn_refuse(${setting} "${entry}" "has a host that is not a host name or IPv4 address")
  elseif(host MATCHES "\\.${_o_number}$")
    _obryn_refuse(${setting} "${entry}" "has a host name whose last label is a number (a web page reads it as an IPv4 address, which it is not)")
  endif()
  _obryn_name_length(${setting} "${entry}" "${host}")
endfunction()

# A web address: https (http in test builds), a host, an optional port (`port_ok`: "{port}" may
# stand for it) and a path by `path_rule`: "none" (nothing after the host), "host" (at most one
# "/"), "dir" (a path ending in "/") or "file" (a path not ending in "/"). Sets `out_host` to the
# host in lower case.
function(_obryn_url setting entry port_ok path_rule out_host)
  if(NOT entry MATCHES "^([A-Za-z]+)://([^/:]*)(:([^/]*))?(/.*)?$")
    _obryn_refuse(${setting} "${entry}" "is not a web address scheme://host[:port][/path]")
  endif()
  set(scheme "${CMAKE_MATCH_1}")
  set(host "${CMAKE_MATCH_2}")
  set(has_port "${CMAKE_MATCH_3}")
  set(port "${CMAKE_MATCH_4}")
  set(path "${CMAKE_MATCH_5}")
  if(NOT scheme STREQUAL "https" AND NOT (scheme STREQUAL "http" AND OBRYN_LOOPBACK_API))
    _obryn_refuse(${setting} "${entry}" "must begin with https:// (http:// only in test builds)")
  endif()
  _obryn_host(${setting} "${entry}" "${host}")
  if(NOT has_port STREQUAL "")
    _obryn_port(${setting} "${entry}" "${port}" ${port_ok})
  endif()
  if(NOT path STREQUAL "" AND NOT path MATCHES "^${_o_path}$")
    _obryn_refuse(${setting} "${entry}" "has a path with characters outside a web address's path")
  endif()
  if(path_rule STREQUAL "none" AND NOT path STREQUAL "")
    _obryn_refuse(${setting} "${entry}" "must be scheme and host only, without a path or closing '/'")
  elseif(path_rule STREQUAL "host" AND NOT path STREQUAL "" AND NOT path STREQUAL "/")
    _obryn_refuse(${setting} "${entry}" "must be scheme and host only, without a path")
  elseif(path_rule STREQUAL "dir" AND NOT path MATCHES "/$")
    _obryn_refuse(${setting} "${entry}" "must end in '/' (file names are appended to it)")
  elseif(path_rule STREQUAL "file" AND (path STREQUAL "" OR path MATCHES "/$"))
    _obryn_refuse(${setting} "${entry}" "must name a file: a path not ending in '/'")
  endif()
  string(TOLOWER "${host}" host)
  set(${out_host} "${host}" PARENT_SCOPE)
endfunction()

function(_obryn_no_repeats setting keys)
  set(seen "")
  foreach(key IN LISTS keys)
    if(key IN_LIST seen)
      _obryn_refuse(${setting} "${key}" "is named twice")
    endif()
    list(APPEND seen "${key}")
  endforeach()
endfunction()

# Whether `host` lies under a domain set aside for examples and tests (as the HTTP client reads it).
function(_obryn_reserved host out)
  if(host MATCHES "(^|\\.)(example|invalid|test)$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Web-address settings: each entry checked; the hosts in order; whether any is a placeholder.
function(_obryn_url_setting setting counts what port_ok path_rule)
  _obryn_entries(${setting} indexes)
  if(NOT counts STREQUAL "")
    _obryn_count(${setting} "${counts}" "${what}")
  endif()
  set(hosts "")
  set(keys "")
  set(placeholder FALSE)
  foreach(i IN LISTS indexes)
    list(GET ${setting} ${i} entry)
    _obryn_url(${setting} "${entry}" ${port_ok} ${path_rule} host)
    list(APPEND hosts "${host}")
    string(TOLOWER "${entry}" key)
    string(REGEX REPLACE "/+$" "" key "${key}")
    # The scheme's own port, written or not, reaches the same server.
    string(REGEX REPLACE "^(https://[^/:]*):443(/|$)" "\\1\\2" key "${key}")
    string(REGEX REPLACE "^(http://[^/:]*):80(/|$)" "\\1\\2" key "${key}")
    list(APPEND keys "${key}")
    _obryn_reserved("${host}" reserved)
    if(reserved)
      set(placeholder TRUE)
    endif()
  endforeach()
  _obryn_no_repeats(${setting} "${keys}")
  set(${setting}_HOSTS "${hosts}" PARENT_SCOPE)
  set(${setting}_PLACEHOLDER ${placeholder} PARENT_SCOPE)
endfunction()

_obryn_url_setting(OBRYN_API_BASES "2" "two bases" TRUE none)
_obryn_url_setting(OBRYN_MIRROR_BASES "4" "four bases" FALSE dir)
_obryn_url_setting(OBRYN_UPDATER_ENDPOINTS "4" "four addresses" FALSE file)
foreach(setting OBRYN_FEED_API_BASE OBRYN_FEED_RAW_BASE OBRYN_FEED_CDN_BASE)
  _obryn_url_setting(${setting} "1" "one base" FALSE dir)
endforeach()
_obryn_url_setting(OBRYN_PUBLISHER_API_BASE "1" "one base" TRUE host)

_obryn_entries(OBRYN_STORAGE_DOMAIN _)
_obryn_count(OBRYN_STORAGE_DOMAIN "1" "one domain")
if(NOT OBRYN_STORAGE_DOMAIN STREQUAL "")
  if(NOT OBRYN_STORAGE_DOMAIN MATCHES "^${_o_hostname}$")
    _obryn_refuse(OBRYN_STORAGE_DOMAIN "${OBRYN_STORAGE_DOMAIN}" "is not a domain name")
  endif()
  _obryn_name_length(OBRYN_STORAGE_DOMAIN "${OBRYN_STORAGE_DOMAIN}" "${OBRYN_STORAGE_DOMAIN}")
endif()

# Relay nodes: the three built-in nodes by their fixed labels, then further places; every
# address once, every place a text of the page.
set(_o_relay_addresses "")
set(_o_relay_pairs "")
set(_o_relay_settings OBRYN_RELAY_NODES OBRYN_RELAY_PLACES)
set(_o_relay_forms label:place:IPv4 place:IPv4)
set(_o_relay_patterns "^[^:]+:([^:]+):([^:]+)$" "^([^:]+):([^:]+)$")
foreach(setting form pattern IN ZIP_LISTS _o_relay_settings _o_relay_forms _o_relay_patterns)
  _obryn_entries(${setting} indexes)
  foreach(i IN LISTS indexes)
    list(GET ${setting} ${i} entry)
    if(NOT entry MATCHES "${pattern}")
      _obryn_refuse(${setting} "${entry}" "is not ${form}")
    endif()
    set(place "${CMAKE_MATCH_1}")
    set(address "${CMAKE_MATCH_2}")
    if(NOT address MATCHES "^${_o_ipv4}$")
      _obryn_refuse(${setting} "${entry}" "has an IPv4 address that is not four parts 0-255 without leading zeros")
    endif()
    if(NOT place MATCHES "^${_o_place}$" OR NOT place IN_LIST _o_text_ids)
      _obryn_refuse(${setting} "${entry}" "names a place that is not a text id of the page (ui/src/01-texts-en.js)")
    endif()
    list(APPEND _o_relay_addresses "${address}")
    list(APPEND _o_relay_pairs "${address}|${place}")
  endforeach()
endforeach()
_obryn_count(OBRYN_RELAY_NODES "3" "three nodes")
set(_o_labels "")
foreach(entry IN LISTS OBRYN_RELAY_NODES)
  string(REGEX REPLACE ":.*" "" label "${entry}")
  list(APPEND _o_labels "${label}")
endforeach()
if(NOT OBRYN_RELAY_NODES STREQUAL "" AND NOT _o_labels STREQUAL "Poland;Germany;Moscow")
  _obryn_refuse(OBRYN_RELAY_NODES "${OBRYN_RELAY_NODES}" "must label its nodes Poland, Germany, Moscow in this order")
endif()
_obryn_no_repeats("OBRYN_RELAY_NODES/OBRYN_RELAY_PLACES" "${_o_relay_addresses}")

# Lobby servers: as many as the lobby add-on reads, host[:port].
_obryn_entries(OBRYN_LOBBY_SERVERS indexes)
_obryn_count(OBRYN_LOBBY_SERVERS "1;2;3;4" "at most four servers")
set(_o_lobby_keys "")
set(OBRYN_LOBBY_SERVERS_PLACEHOLDER FALSE)
foreach(i IN LISTS indexes)
  list(GET OBRYN_LOBBY_SERVERS ${i} entry)
  if(NOT entry MATCHES "^([^:]+)(:([^:]*))?$")
    _obryn_refuse(OBRYN_LOBBY_SERVERS "${entry}" "is not host or host:port")
  endif()
  set(host "${CMAKE_MATCH_1}")
  set(port "${CMAKE_MATCH_3}")
  if(NOT CMAKE_MATCH_2 STREQUAL "")
    _obryn_port(OBRYN_LOBBY_SERVERS "${entry}" "${port}" TRUE)
  else()
    set(port 47443)
  endif()
  _obryn_host(OBRYN_LOBBY_SERVERS "${entry}" "${host}")
  string(TOLOWER "${host}" host)
  _obryn_reserved("${host}" reserved)
  if(reserved)
    set(OBRYN_LOBBY_SERVERS_PLACEHOLDER TRUE)
  endif()
  list(APPEND _o_lobby_keys "${host}:${port}")
endforeach()
_obryn_no_repeats(OBRYN_LOBBY_SERVERS "${_o_lobby_keys}")

# The publisher's endpoints: three, on the game's fixed ports in order.
_obryn_entries(OBRYN_PUBLISHER_ENDPOINTS indexes)
_obryn_count(OBRYN_PUBLISHER_ENDPOINTS "3" "three endpoints")
set(_o_fixed_ports 27008 27004 27002)
foreach(i IN LISTS indexes)
  list(GET OBRYN_PUBLISHER_ENDPOINTS ${i} entry)
  list(GET _o_fixed_ports ${i} fixed)
  string(REGEX REPLACE ":[^:]*$" "" address "${entry}")
  string(REGEX REPLACE "^[^:]*:" "" port "${entry}")
  if(NOT entry MATCHES "^[^:]+:[^:]+$" OR NOT address MATCHES "^${_o_ipv4}$")
    _obryn_refuse(OBRYN_PUBLISHER_ENDPOINTS "${entry}" "is not IPv4:port with four parts 0-255 without leading zeros")
  endif()
  if(port STREQUAL "{port}")
    _obryn_port(OBRYN_PUBLISHER_ENDPOINTS "${entry}" "{port}" TRUE)
  elseif(NOT port STREQUAL "${fixed}")
    _obryn_refuse(OBRYN_PUBLISHER_ENDPOINTS "${entry}" "must use port ${fixed} (the ports are 27008, 27004, 27002 in order)")
  endif()
endforeach()
# Half a publisher check would report a problem that is only a missing setting.
if((OBRYN_PUBLISHER_ENDPOINTS STREQUAL "") AND NOT (OBRYN_PUBLISHER_API_BASE STREQUAL ""))
  _obryn_refuse(OBRYN_PUBLISHER_API_BASE "${OBRYN_PUBLISHER_API_BASE}" "is set without OBRYN_PUBLISHER_ENDPOINTS")
endif()
if(NOT (OBRYN_PUBLISHER_ENDPOINTS STREQUAL "") AND (OBRYN_PUBLISHER_API_BASE STREQUAL ""))
  _obryn_refuse(OBRYN_PUBLISHER_ENDPOINTS "${OBRYN_PUBLISHER_ENDPOINTS}" "is set without OBRYN_PUBLISHER_API_BASE")
endif()

# --- What the back end and the page read, from the checked values --------------------------

# The back end's API bases: a base on a placeholder host is no server, so a build left with
# them has no community service: its requests answer "not configured in this build" and the
# page offers no sign-in. The page's copy keeps the positions (the statistics page opens under
# the first base, room pictures load from the second) and writes such a base, and one holding
# "{port}" that only the program fills in at start, empty.
set(OBRYN_API_BASES_USED "")
set(OBRYN_PAGE_API_BASES "")
foreach(base host IN ZIP_LISTS OBRYN_API_BASES OBRYN_API_BASES_HOSTS)
  _obryn_reserved("${host}" reserved)
  if(NOT reserved)
    list(APPEND OBRYN_API_BASES_USED "${base}")
  endif()
  if(reserved OR base MATCHES "\\{port\\}")
    set(base "")
  endif()
  if(NOT OBRYN_PAGE_API_BASES STREQUAL "")
    string(APPEND OBRYN_PAGE_API_BASES ", ")
  endif()
  string(APPEND OBRYN_PAGE_API_BASES "'${base}'")
endforeach()

# The Servers panel's place names by host: the first and fourth built-in file mirror (whose
# hosts also carry the community API bases) Germany, the second Moscow.
set(OBRYN_PAGE_NET_PLACES "")
set(_o_placed "")
set(_o_mirror_places netGermany netMoscow - netGermany)
foreach(host place IN ZIP_LISTS OBRYN_MIRROR_BASES_HOSTS _o_mirror_places)
  if(NOT "${host}" STREQUAL "" AND NOT place STREQUAL "-" AND NOT "${host}" IN_LIST _o_placed)
    string(APPEND OBRYN_PAGE_NET_PLACES "  '${host}': '${place}',\n")
    list(APPEND _o_placed "${host}")
  endif()
endforeach()
string(TOLOWER "${OBRYN_STORAGE_DOMAIN}" OBRYN_PAGE_STORAGE_DOMAIN)

# The Online play panel's place names of the relay nodes by address, the built-in nodes first.
set(OBRYN_GN_PAGE_PLACES "")
foreach(pair IN LISTS _o_relay_pairs)
  string(REPLACE "|" "': '" line "${pair}")
  string(APPEND OBRYN_GN_PAGE_PLACES "  '${line}',\n")
endforeach()
set(OBRYN_GN_PAGE_API_HOST "")
foreach(host IN LISTS OBRYN_PUBLISHER_API_BASE_HOSTS)
  set(OBRYN_GN_PAGE_API_HOST "${host}")
endforeach()

# One line naming each group of hosts this build goes without, so a release made without them
# shows at once.
set(_o_empty "")
set(_o_placeholders "")
foreach(group IN ITEMS
        "OBRYN_API_BASES|community API bases (no sign-in, chat or feedback)"
        "OBRYN_MIRROR_BASES|file mirrors"
        "OBRYN_UPDATER_ENDPOINTS|update endpoints"
        "OBRYN_FEED_API_BASE|release-notes feed"
        "OBRYN_FEED_RAW_BASE|raw-file feed"
        "OBRYN_FEED_CDN_BASE|content-delivery feed"
        "OBRYN_RELAY_NODES|relay nodes"
        "OBRYN_LOBBY_SERVERS|lobby servers"
        "OBRYN_PUBLISHER_ENDPOINTS|publisher servers")
  string(REPLACE "|" ";" group "${group}")
  list(GET group 0 setting)
  list(GET group 1 name)
  if("${${setting}}" STREQUAL "")
    list(APPEND _o_empty "${name}")
  elseif(${setting}_PLACEHOLDER)
    list(APPEND _o_placeholders "${name}")
  endif()
endforeach()
# The publisher's web API is set together with its endpoints, so only a placeholder host for it
# is news.
if(OBRYN_PUBLISHER_API_BASE_PLACEHOLDER)
  list(APPEND _o_placeholders "publisher web API")
endif()
set(_o_report "")
if(_o_placeholders)
  list(JOIN _o_placeholders ", " names)
  string(APPEND _o_report "on placeholder hosts: ${names}")
endif()
if(_o_empty)
  list(JOIN _o_empty ", " names)
  if(_o_report)
    string(APPEND _o_report "; ")
  endif()
  string(APPEND _o_report "not set: ${names}")
endif()
if(_o_report)
  message(NOTICE "Hosts this build goes without (see README, Build settings) - ${_o_report}")
endif()
