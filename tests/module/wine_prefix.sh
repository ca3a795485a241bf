#!/bin/sh
# Creates the Wine prefix the Windows tests run in ($WINEPREFIX, inside the
# build tree) once, and waits until Wine has finished writing it.
set -eu
: "${WINEPREFIX:?WINEPREFIX must be set}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i
fi
wineserver -w
