#!/bin/sh
# Lists the dynamic symbols libfourpeel.so defines and requires them to be
# exactly the record's two entry points, the picture-view entry, its
# row-slice form and the YUV door with its own.
set -eu
lib=$1
got=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sort | tr '\n' ' ')
want="fourpeelRender fourpeelRenderRows fourpeelRenderYuv fourpeelRenderYuvRows kuDLLApplyEffect kuDLLGetEffInfo "
if [ "$got" != "$want" ]; then
  echo "FAIL: $lib exports: $got"
  echo "      expected:  $want"
  exit 1
fi
for sym in fourpeelRender fourpeelRenderRows fourpeelRenderYuv fourpeelRenderYuvRows kuDLLApplyEffect kuDLLGetEffInfo; do
  if ! readelf --dyn-syms --wide "$lib" | awk -v s="$sym" '$8 == s && $4 == "FUNC" && $5 == "GLOBAL" && $6 == "DEFAULT" { found = 1 } END { exit !found }'; then
    echo "FAIL: $sym is not a global default-visibility function"
    exit 1
  fi
done
echo "exports: $got"
