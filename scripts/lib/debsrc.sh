# Prints a deb-src entry (deb822) with the URIs, suites and components of the system's first Debian
# entry, from /etc/apt/sources.list.d/debian.sources (deb822) or /etc/apt/sources.list (one line).
set -euo pipefail
deb822=/etc/apt/sources.list.d/debian.sources
if [ -f "$deb822" ]; then
  # The first stanza whose Types holds deb; comments skipped, stanzas end at a blank line.
  awk '
    /^#/ { next }
    /^[ \t]*$/ { if (deb) exit; uris = suites = comps = key = ""; next }
    { field = $1; sub(/:$/, "", field); $1 = ""; sub(/^ +/, "") }
    field == "Types" { deb = ($0 ~ /(^| )deb( |$)/) }
    field == "URIs" { uris = $0 } field == "Suites" { suites = $0 }
    field == "Components" { comps = $0 } field == "Signed-By" { key = $0 }
    END {
      if (!deb || uris == "") exit 1
      print "Types: deb-src"; print "URIs: " uris; print "Suites: " suites
      print "Components: " comps; if (key != "") print "Signed-By: " key
    }' "$deb822"
else
  # deb [options] URI SUITE COMPONENT...
  line=$(grep -m1 -E '^deb[[:space:]]' /etc/apt/sources.list |
    sed -E 's/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?//')
  read -r -a f <<<"$line"
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' "${f[0]}" "${f[1]}" "${f[*]:2}"
fi
