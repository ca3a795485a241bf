#!/usr/bin/env bash
# melt_query.sh PLUGIN_DIR
#
# MLT finds the freshly built plug-in as the transition frei0r.fourpeel and
# describes it with its three parameters: progress (a float from 0 to 1),
# reverse and backwards (booleans), in this order.
set -euo pipefail
plugin_dir=$1
command -v melt >/dev/null || { echo "melt is not installed (Debian package: melt)" >&2; exit 1; }
unset DISPLAY WAYLAND_DISPLAY MLT_FREI0R_PLUGIN_PATH
export FREI0R_PATH=$plugin_dir SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

fail() { echo "$*" >&2; printf '%s\n' "$listing" "$meta" >&2; exit 1; }

listing=$(melt -query transitions 2>/dev/null)
grep -qx '  - frei0r.fourpeel' <<<"$listing" || fail "melt -query transitions does not list frei0r.fourpeel"

meta=$(melt -query transition=frei0r.fourpeel 2>/dev/null)
grep -qx 'identifier: frei0r.fourpeel' <<<"$meta" || fail "no metadata for frei0r.fourpeel"
grep -qx 'type: transition' <<<"$meta" || fail "frei0r.fourpeel is not a transition"

# One line per parameter: "index title type minimum maximum".
params=$(awk '
  /^  - identifier: / { if (id != "") print id, title, type, min, max; id = $3; title = type = min = max = "" }
  id != "" && /^    title: /   { title = $2 }
  id != "" && /^    type: /    { type = $2 }
  id != "" && /^    minimum: / { min = $2 }
  id != "" && /^    maximum: / { max = $2 }
  END { if (id != "") print id, title, type, min, max }' <<<"$meta")
expected=$'0 progress float 0 1\n1 reverse boolean 0 1\n2 backwards boolean 0 1'
[ "$params" = "$expected" ] || fail "parameters are
$params
expected
$expected"
echo "frei0r.fourpeel: transition with parameters progress (float 0..1), reverse and backwards (booleans)"
