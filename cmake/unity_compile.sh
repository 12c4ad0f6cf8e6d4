#!/usr/bin/env bash
# Compiler launcher of the batched (unity) build: "$@" is the compile command, with ccache in
# front when the build uses it. A batch whose files cannot be compiled together (two of them
# define the same name at file scope, or one file's using-directive makes another's names
# ambiguous) is split in halves, each compiled as a batch of its own and split again while it
# fails, and the objects are joined into the batch's object: a file added anywhere never breaks
# the build by landing beside another, and the batch still reads its headers a few times rather
# than once a file. A real error ends in a file compiled alone, with that file's own messages.
set -uo pipefail

args=("$@")
src="" obj="" dep=""
for ((i = 0; i < ${#args[@]} - 1; i++)); do
  case "${args[i]}" in
    -c) src=${args[i + 1]} ;;
    -o) obj=${args[i + 1]} ;;
    -MF) dep=${args[i + 1]} ;;
  esac
done
case "$src" in
  */Unity/unity_* | Unity/unity_*) ;;
  *) exec "$@" ;;
esac

# compile SOURCE OBJECT [FLAGS...]: the batch's command on another source and object.
compile() {
  local one=() i
  for ((i = 0; i < ${#args[@]}; i++)); do
    one+=("${args[i]}")
    case "${args[i]}" in
      -c) one+=("$1") ;;
      -o) one+=("$2") ;;
      -MF) one+=("$2.d") ;;
      *) continue ;;
    esac
    ((i++))
  done
  "${one[@]}" "${@:3}"
}

parts=()
# group OBJECT FILES...: FILES compiled as one unit into OBJECT, or in halves when they clash.
group() {
  local part=$1
  shift
  if [ $# -eq 1 ]; then
    compile "$1" "$part" || return 1
    parts+=("$part")
    return 0
  fi
  printf '#include "%s"\n' "$@" >"$part.cxx"
  if compile "$part.cxx" "$part" -fmax-errors=1 2>"$part.err"; then
    cat "$part.err" >&2
    parts+=("$part")
    return 0
  fi
  local half=$(($# / 2))
  group "$part.a" "${@:1:half}" && group "$part.b" "${@:half+1}"
}

cleanup() {
  rm -f "$obj".[ab]* "$obj.err"
}
trap cleanup EXIT

# A batch stops at its first error: one is enough to know it must be split.
if "$@" -fmax-errors=1 2>"$obj.err"; then
  cat "$obj.err" >&2
  exit 0
fi
mapfile -t files < <(sed -n 's/^#include "\(.*\)"$/\1/p' "$src")
if [ ${#files[@]} -lt 2 ]; then
  exec "$@"
fi
echo "note: the files of $src do not compile as one unit; compiling it in parts:" >&2
grep -m1 'error:' "$obj.err" | sed 's/^/note:   /' >&2
half=$((${#files[@]} / 2))
group "$obj.a" "${files[@]:0:half}" && group "$obj.b" "${files[@]:half}" || exit 1
ld -r -o "$obj" "${parts[@]}" || exit 1
if [ -n "$dep" ]; then
  # One rule naming the batch's object and every file any of its parts read, but for the
  # parts' own units, which are gone once the batch is built.
  { printf '%s:' "$obj"
    for part in "${parts[@]}"; do sed -e '1s/^[^:]*://' -e 's/\\$//' "$part.d"; done |
      tr ' ' '\n' | grep -v -F "$obj." | grep -v '^$' | sed 's/^/ /' | tr -d '\n'
    echo
  } >"$dep"
fi
