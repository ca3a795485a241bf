#!/usr/bin/env python3
"""check_kdenlive_xml.py XML [PREVIEW] [TYPE]: the Kdenlive description of the transition.

It must be written as Kdenlive's own files are (DOCTYPE kpartgui, a
transition of type videotransition), describe the MLT service
frei0r.fourpeel, expose the plug-in's three parameters under their frei0r
names (progress fixed at 0 on the first frame to 1 on the last, as Kdenlive
22.12 keeps it when a mix is switched to the peel; reverse and backwards
checkboxes that are off), pin MLT's slicing off (threads=1) so the plug-in
sees whole frames, and hold no <parameter> outside its parameter list:
Kdenlive takes every <parameter> element of the file, wherever it stands,
for a control (a <preview> block's became an unlabelled slider that set
progress to 0). PREVIEW, when given, is the preview image, which must be an
animated WebP. TYPE (default videotransition) is the type the description
must have: "hidden" for the one installed beside the native MLT transition,
which Kdenlive then offers nowhere, so that it lists one peel.
"""
import re
import sys
import xml.etree.ElementTree as ET


def main(path, preview=None, kind="videotransition"):
    errors = []

    def expect(cond, what):
        if not cond:
            errors.append(what)

    text = open(path, encoding="utf-8").read()
    expect(re.search(r"<!DOCTYPE kpartgui>", text) is not None, "DOCTYPE is not kpartgui")
    root = ET.fromstring(text)
    expect(root.tag == "transition", f"root element is <{root.tag}>, not <transition>")
    expect(root.get("tag") == "frei0r.fourpeel", "tag is not frei0r.fourpeel")
    expect(root.get("id") == "frei0r.fourpeel", "id is not frei0r.fourpeel")
    expect(root.get("type") == kind, f"type is {root.get('type')}, not {kind}")
    for child in ("name", "description", "author"):
        text = root.findtext(child)
        expect(bool(text and text.strip()), f"<{child}> is missing or empty")

    params = {p.get("name"): p for p in root.findall("parameter")}
    expect(list(params) == ["progress", "reverse", "backwards", "threads"],
           f"parameters are {list(params)}, expected progress, reverse, backwards, threads")
    progress, threads = params.get("progress"), params.get("threads")
    if progress is not None:
        expect(progress.get("type") == "fixed", "progress is not fixed")
        expect(progress.get("default") == "0=0;-1=1" and progress.get("value") == "0=0;-1=1",
               "progress does not run from 0 on the first frame to 1 on the last")
    for name in ("reverse", "backwards"):
        p = params.get(name)
        if p is not None:
            expect(p.get("type") == "bool" and p.get("default") == "0", f"{name} is not an unset bool")
    if threads is not None:
        expect(threads.get("type") == "fixed" and threads.get("default") == "1" and threads.get("value") == "1",
               "threads is not fixed at 1")
    for name, p in params.items():
        expect(bool(p.findtext("name")), f"parameter {name} has no display name")

    stray = [p.get("name") for p in root.iter("parameter") if p not in params.values()]
    expect(not stray, f"<parameter> elements outside the parameter list: {stray}")

    if preview:
        data = open(preview, "rb").read()
        expect(data[:4] == b"RIFF" and data[8:12] == b"WEBP", f"{preview} is not a WebP image")
        expect(b"ANIM" in data[:256] and data.count(b"ANMF") > 10, f"{preview} is not an animation")

    for e in errors:
        print(f"{path}: {e}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
