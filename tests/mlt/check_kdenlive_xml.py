#!/usr/bin/env python3
"""check_kdenlive_xml.py XML: Kdenlive's description of the native transition.

Written as Kdenlive's own (DOCTYPE kpartgui, type videotransition) for the
MLT service fourpeel; every <parameter> element is one of the panel's
controls (Kdenlive takes all of them, wherever they stand), each labelled:
the starting corner as a list of the four corners, backwards and reverse as
unset checkboxes, and earlier_first fixed on, so that a mix switched to the
peel goes from its earlier clip to its later one.
"""
import re
import sys
import xml.etree.ElementTree as ET


def main(path):
    errors = []

    def expect(cond, what):
        if not cond:
            errors.append(what)

    text = open(path, encoding="utf-8").read()
    expect(re.search(r"<!DOCTYPE kpartgui>", text) is not None, "DOCTYPE is not kpartgui")
    root = ET.fromstring(text)
    expect(root.tag == "transition" and root.get("tag") == "fourpeel" and root.get("id") == "fourpeel",
           "not the transition fourpeel")
    expect(root.get("type") == "videotransition", "type is not videotransition")
    params = {p.get("name"): p for p in root.findall("parameter")}
    expect(sorted(params) == ["backwards", "corner", "earlier_first", "reverse"], f"parameters are {sorted(params)}")
    stray = [p.get("name") for p in root.iter("parameter") if p not in params.values()]
    expect(not stray, f"<parameter> elements outside the parameter list: {stray}")
    for name, p in params.items():
        expect(bool((p.findtext("name") or "").strip()), f"parameter {name} has no label")
    corner = params.get("corner")
    if corner is not None:
        expect(corner.get("type") == "list" and corner.get("paramlist") == "0;1;2;3" and corner.get("default") == "0",
               "corner is not a list of 0..3 starting at 0")
        expect(len((corner.findtext("paramlistdisplay") or "").split(",")) == 4, "corner's entries are not all named")
    for name in ("backwards", "reverse"):
        p = params.get(name)
        if p is not None:
            expect(p.get("type") == "bool" and p.get("default") == "0", f"{name} is not an unset checkbox")
    first = params.get("earlier_first")
    if first is not None:
        expect(first.get("type") == "fixed" and first.get("value") == "1", "earlier_first is not fixed on")
    for e in errors:
        print(f"{path}: {e}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
