#!/usr/bin/env bash
# docs_build_depends.sh SOURCE: the packages docs/install.md says to install
# before dpkg-buildpackage are debian/control's Build-Depends (debhelper for
# debhelper-compat), with dpkg-dev and build-essential, which
# dpkg-buildpackage itself needs, and nothing else: following the docs
# must be enough to build the package.
set -euo pipefail
source=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
# Build-Depends and its continuation lines, package names without versions.
control=$(awk '/^Build-Depends:/ {on = 1; sub(/^Build-Depends:/, "")} on && /^[A-Za-z-]+:/ && !/^Build-Depends:/ {on = 0}
               on {print}' "$source/debian/control" | tr ',' '\n' | sed 's/([^)]*)//g; s/\[[^]]*\]//g; s/<[^>]*>//g' |
          awk 'NF {print $1}' | sed 's/^debhelper-compat$/debhelper/' | sort -u)
[ -n "$control" ] || fail "no Build-Depends in debian/control"
line=$(grep -E '^(sudo )?apt-get install .*debhelper' "$source/docs/install.md") || fail "docs/install.md has no apt-get install line with debhelper"
[ "$(wc -l <<<"$line")" -eq 1 ] || fail "docs/install.md has more than one build-dependency line"
docs=$(sed -E 's/^(sudo )?apt-get install( -y)?//' <<<"$line" | tr ' ' '\n' | grep -v '^-' | awk 'NF' | sort -u)
want=$(printf '%s\n' $control dpkg-dev build-essential | sort -u)
missing=$(comm -23 <(echo "$want") <(echo "$docs"))
extra=$(comm -13 <(echo "$want") <(echo "$docs"))
[ -z "$missing" ] || fail "docs/install.md's build-dependency line lacks: $(echo $missing)"
[ -z "$extra" ] || fail "docs/install.md's build-dependency line has what debian/control does not need: $(echo $extra)"
echo "docs/install.md lists debian/control's build dependencies: $(echo $want)"
