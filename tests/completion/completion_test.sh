#!/usr/bin/env bash
# completion_test.sh PROGRAM COMPLETION WORK: the bash completion written
# from the option tables, loaded into a real bash and asked as bash asks it
# on Tab (COMP_WORDS, COMP_CWORD, then the _fourpeel function):
# - the commands, a command's options, file names where a file goes;
# - for an option with fixed values (--fit, --ease, --start, -d, ...), those
#   values and no file names, also after --name=;
# - every option of every command, as its --help lists it: each value the
#   completion offers is one the program takes (it is not refused as
#   unknown), and a made-up value is refused, so the offers and the parser
#   cannot drift apart.
set -euo pipefail
program=$1 completion=$2 work=$3
fail() { echo "FAIL: $*" >&2; failed=1; }
failed=0
rm -rf "$work" && mkdir -p "$work" && cd "$work"
# Files a file-name completion would offer for any of the values below.
touch crop.mp4 pad.png in-out.png top-left.mkv forward.mp4 auto.txt h264.mov

complete_words() {
  bash --norc --noprofile -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _fourpeel 2>/dev/null
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" fourpeel "$@" | awk NF | sort
}
expect() { # expect "WORDS..." -- the words typed, the last the one completed
  local want=$1; shift; shift
  local got; got=$(complete_words "$@" | tr '\n' ' ' | sed 's/ $//')
  want=$(tr ' ' '\n' <<<"$want" | awk NF | sort | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$want" ] || fail "fourpeel $* <Tab>: offered '$got', not '$want'"
}

expect "demo frame render join slideshow info batch --help --version" -- ""
expect "join" -- jo
expect "--duration --direction --deinterlace --dry-run" -- join a.mp4 --d
expect "crop.mp4" -- join c
expect "pad.png" -- join a.mp4 -o p
expect "pad crop stretch" -- join a.mp4 --fit ""
expect "crop" -- join a.mp4 --fit c
expect "crop" -- join a.mp4 --fit = c
expect "linear in out in-out" -- render a.png b.png --ease ""
expect "in in-out" -- slideshow a.png --ease i
expect "top-left top-right bottom-left bottom-right" -- join a.mp4 --start ""
expect "top-left top-right bottom-left bottom-right cycle" -- slideshow a.png --start ""
expect "top-left top-right bottom-left bottom-right" -- frame a.png b.png --start ""
expect "auto off" -- join a.mp4 --deinterlace ""
expect "forward reverse" -- join a.mp4 -d ""
expect "forward reverse" -- render a.png --direction ""
expect "forward reverse none" -- frame a.png -d ""
expect "h264 h265" -- join a.mp4 --codec h
expect "yuv420p yuv420p10le yuv420p12le" -- render a.png --pix-fmt yuv420
expect "black blue" -- slideshow a.png --background b
expect "pad crop stretch" -- -y join a.mp4 --fit ""

# Every option of every command: what the completion offers after it is
# taken by the program. The inputs do not exist; an accepted value gets as
# far as another error, a refused one is named with its option.
commands=$("$program" --help | sed -n '/^commands:/,/^$/p' | awk 'NF > 1 {print $1}')
[ -n "$commands" ] || { echo "FAIL: $program --help lists no commands" >&2; exit 1; }
refused() { # refused OPTION: the parser's words for a value it does not know
  grep -qE -- "$1: (must be|not a|not one of)" err.txt
}
checked=0
for c in $commands; do
  # What else the command needs before it reads the option's value (frame
  # asks for its progress first).
  needs=() output=(-o out.mp4)
  if "$program" "$c" --help | grep -qE '^  -p, --progress'; then
    needs=(-p 0.5) output=(-o out.png)
  fi
  # batch writes no output of its own: it takes no -o.
  "$program" "$c" --help | grep -qE '^  -o, --output' || output=()
  for o in $("$program" "$c" --help | grep -oE '^  (-[a-zA-Z], )?--[a-z-]+ [A-Z]' | grep -oE -- '--[a-z-]+'); do
    values=$(complete_words "$c" "$o" "")
    # A value option without fixed values completes file names (here the
    # files above, which no fixed list holds all of).
    if grep -qx crop.mp4 <<<"$values"; then
      continue
    fi
    [ -n "$values" ] || { fail "fourpeel $c $o <Tab> offers nothing"; continue; }
    for v in $values bogus-value; do
      "$program" "$c" missing-1.png missing-2.png "${output[@]}" "${needs[@]}" "$o" "$v" >/dev/null 2>err.txt </dev/null || true
      if [ "$v" = bogus-value ]; then
        refused "$o" || fail "fourpeel $c $o $v is not refused as unknown: $(head -1 err.txt)"
      elif refused "$o"; then
        fail "fourpeel $c $o <Tab> offers '$v', which the program refuses: $(head -1 err.txt)"
      fi
      checked=$((checked + 1))
    done
  done
done
[ "$checked" -gt 100 ] || fail "only $checked values checked"
[ "$failed" -eq 0 ] || exit 1
echo "completion: commands, options, files, and $checked fixed values of every command's options as the program takes them"
