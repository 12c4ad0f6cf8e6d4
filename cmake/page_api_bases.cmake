# The page's copy of the built-in community API bases (OBRYN_API_BASES), in the same order, as
# a script line: the player menu's statistics page opens under the first, room pictures load
# from the second until the service names its host.
#
# A base the page cannot use is written empty: one holding "{port}", which only the program
# fills in at start (test builds), and one whose host lies under the reserved example, invalid
# and test domains (builds without host settings), which the HTTP client refuses too: a picture
# from such a host would still cost a name look-up.
set(OBRYN_PAGE_API_BASES "")
foreach(base IN LISTS OBRYN_API_BASES)
  string(TOLOWER "${base}" lowered)
  if(base MATCHES "\\{port\\}" OR
     lowered MATCHES "^[a-z][a-z0-9+.-]*://([^/?#@]*@)?([^/?#:@]*\\.)?(example|invalid|test)\\.?(:[0-9]*)?([/?#]|$)")
    set(base "")
  endif()
  string(REPLACE "\\" "\\\\" base "${base}")
  string(REPLACE "'" "\\'" base "${base}")
  if(NOT OBRYN_PAGE_API_BASES STREQUAL "")
    string(APPEND OBRYN_PAGE_API_BASES ", ")
  endif()
  string(APPEND OBRYN_PAGE_API_BASES "'${base}'")
endforeach()
