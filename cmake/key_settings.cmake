# The release's trust keys: the key that signs the catalogue and manifests, and the minisign key
# of launcher packages. The program carries both as text (core/build_values.cpp.in), so a value
# it would not read as a key, or one that breaks the generated C++, stops configure here with one
# line naming the setting, the value and the rule, as the host settings do (host_check.cmake).
# A scratch project includes this file to test the rules (tests/config).

set(OBRYN_CATALOGUE_PUBKEY "Hq2wLmNc7RvTy8PaXs3KdJf5Gb1UeZo9Wi4Ap0Sn6Ck="
    CACHE STRING "base64 Ed25519 public key of the signed catalogue and manifests")
# Not a minisign key: a build that keeps it verifies no package and so installs no update.
set(_o_updater_placeholder "Xk9mQ2vR7tLp4sNw8yHc3fJd6gBz1aEu5oKi0rWnMv7qT2xS9bGh4jLc8eYp3uNd6fRk1wAz5iOt0mZsQe7rU2yH9cVn4gKb8dWx3pLj6tFm1sBa5oNi0kXvRw7eY2uJ9fTq4hPc8gLs3bMd6kZn1xVa")
set(OBRYN_UPDATER_PUBKEY "${_o_updater_placeholder}"
    CACHE STRING "minisign public key of launcher packages: its key line, or the base64 text of its public-key file")

set(_o_base64_alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
# Padded standard base64 as libsodium decodes it: the bits past the last byte must be zero.
set(_o_base64 "^([A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/])*([A-Za-z0-9+/][AQgw]==|[A-Za-z0-9+/][A-Za-z0-9+/][AEIMQUYcgkosw048]=)?$")
# A minisign key line: the base64 of "Ed", an 8-byte key id and a 32-byte key (42 bytes, so no
# padding); "Ed" makes every such line begin with RWQ, RWR, RWS or RWT.
string(REPEAT "[A-Za-z0-9+/]" 53 _o_minisign_line)
set(_o_minisign_line "RW[QRST]${_o_minisign_line}")

function(_obryn_refuse_key setting rule)
  message(FATAL_ERROR "${setting}: \"${${setting}}\" ${rule}")
endfunction()

# The text that checked base64 `text` stands for. Bytes a CMake string cannot hold as they are
# (NUL, and above 127, which only a comment may hold) become byte 1, which no key line holds.
function(_obryn_base64_text text out)
  set(decoded "")
  set(bits 0)
  set(count 0)
  string(REGEX REPLACE "=+$" "" text "${text}")
  string(LENGTH "${text}" length)
  math(EXPR last "${length} - 1")
  foreach(i RANGE ${last})
    string(SUBSTRING "${text}" ${i} 1 char)
    string(FIND "${_o_base64_alphabet}" "${char}" value)
    math(EXPR bits "((${bits} << 6) | ${value}) & 4095")
    math(EXPR count "${count} + 6")
    if(count GREATER_EQUAL 8)
      math(EXPR count "${count} - 8")
      math(EXPR byte "(${bits} >> ${count}) & 255")
      if(byte EQUAL 0 OR byte GREATER 127)
        set(byte 1)
      endif()
      string(ASCII ${byte} char)
      string(APPEND decoded "${char}")
    endif()
  endforeach()
  set(${out} "${decoded}" PARENT_SCOPE)
endfunction()

# 32 bytes are 43 characters of base64 and one "=".
string(LENGTH "${OBRYN_CATALOGUE_PUBKEY}" _o_length)
if(NOT _o_length EQUAL 44 OR NOT OBRYN_CATALOGUE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=$"
   OR NOT OBRYN_CATALOGUE_PUBKEY MATCHES "${_o_base64}")
  _obryn_refuse_key(OBRYN_CATALOGUE_PUBKEY "is not the base64 text of 32 bytes (an Ed25519 public key)")
endif()

# The updater key in a form the program reads (core/selfupdate/minisign.hpp) that fits in one
# line of C++ text: the key line, or the base64 text of the whole public-key file (an untrusted
# comment line, then the key line, then nothing but blank lines).
set(OBRYN_UPDATER_PLACEHOLDER FALSE)
if(OBRYN_UPDATER_PUBKEY STREQUAL _o_updater_placeholder)
  set(OBRYN_UPDATER_PLACEHOLDER TRUE)
elseif(NOT OBRYN_UPDATER_PUBKEY MATCHES "^${_o_minisign_line}$")
  set(_o_file "")
  if(OBRYN_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$" AND OBRYN_UPDATER_PUBKEY MATCHES "${_o_base64}")
    _obryn_base64_text("${OBRYN_UPDATER_PUBKEY}" _o_file)
  endif()
  if(NOT _o_file MATCHES "^untrusted comment:[^\n]*\n[ \t\r]*${_o_minisign_line}[ \t\r]*(\n[ \t\r\n]*)?$")
    _obryn_refuse_key(OBRYN_UPDATER_PUBKEY "is not a minisign public key (its key line RW..., or the base64 text of its public-key file)")
  endif()
endif()
if(OBRYN_UPDATER_PLACEHOLDER)
  message(NOTICE "This build carries the placeholder updater key (OBRYN_UPDATER_PUBKEY, see README, Build settings): it can never install a launcher update")
endif()
