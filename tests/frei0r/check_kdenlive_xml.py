#!/usr/bin/env python3
"""check_kdenlive_xml.py XML: the Kdenlive description of the transition.

It must be well-formed, describe the MLT service frei0r.fourpeel, expose the
plug-in's two parameters under their frei0r names (progress animated from 0
on the first frame to 1 on the last by default, reverse a checkbox that is
off), and pin MLT's slicing off (threads=1) so the plug-in sees whole frames.
"""
import sys
import xml.etree.ElementTree as ET


def main(path):
    root = ET.parse(path).getroot()
    errors = []

    def expect(cond, what):
        if not cond:
            errors.append(what)

    expect(root.tag == "transition", f"root element is <{root.tag}>, not <transition>")
    expect(root.get("tag") == "frei0r.fourpeel", "tag is not frei0r.fourpeel")
    expect(root.get("id") == "frei0r.fourpeel", "id is not frei0r.fourpeel")
    for child in ("name", "description", "author"):
        text = root.findtext(child)
        expect(bool(text and text.strip()), f"<{child}> is missing or empty")

    params = {p.get("name"): p for p in root.findall("parameter")}
    expect(list(params) == ["progress", "reverse", "threads"],
           f"parameters are {list(params)}, expected progress, reverse, threads")
    progress, reverse, threads = (params.get(n) for n in ("progress", "reverse", "threads"))
    if progress is not None:
        expect(progress.get("type") == "animated", "progress is not animated")
        expect(progress.get("default") == "0=0;-1=1", "progress does not run from 0 to 1 by default")
        expect(progress.get("min") == "0" and progress.get("max") == "1", "progress range is not 0..1")
        expect(progress.get("factor") == "1", "progress is scaled")
    if reverse is not None:
        expect(reverse.get("type") == "bool" and reverse.get("default") == "0", "reverse is not an unset bool")
    if threads is not None:
        expect(threads.get("type") == "fixed" and threads.get("default") == "1" and threads.get("value") == "1",
               "threads is not fixed at 1")
    for name, p in params.items():
        expect(bool(p.findtext("name")), f"parameter {name} has no display name")

    for e in errors:
        print(f"{path}: {e}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
