#!/usr/bin/env python3
"""kdenlive_gui.py --service SERVICE --peel-check PATH --work DIR [--frei0r-dir DIR] [--mlt-module DIR]

Kdenlive itself, driven as a user drives it: started under Xvfb with a
HOME of its own and a D-Bus session, it gets three stills on one track and
a fourth on the track above through its D-Bus calls, makes two same-track
mixes (one with its earlier clip on each sub-track) and a composition
through its actions, switches each mix from its luma to the peel in the
Effect/Composition stack and adds the peel as the composition with the
mouse and keys, and saves the project. melt then renders the saved
project, and every frame is checked against the renderer: each mix goes
from its earlier clip to its later one, the composition from the lower
clip to the upper one, and the frames around them are the clips' own, so
there is no hard cut at either end.

SERVICE is the MLT service Kdenlive lists as "Four-piece peel":
"fourpeel" (the native transition) or "frei0r.fourpeel". With the
frei0r one the second mix needs its Reverse box ticked (Kdenlive 22.12
switches a mix to the defaults of the new transition); the script ticks it
as a user would, and checks that it had to.

When Kdenlive does something the script does not expect, it stops with
the path of a screenshot of the display.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

PROFILE = "quarter_15"  # 320x240, square pixels, 15 frames per second
WIDTH, HEIGHT, FPS = 320, 240, 15
SCREEN = (1280, 800)
TOLERANCE = 0  # stills of the profile's size: no scaler runs, qtblend and the PNG writer copy bytes


class Failure(Exception):
    pass


def die_with_parent():
    """In a child before exec: end it when this script ends, even when the
    script is killed (a ctest timeout), so no display, bus or editor is
    left behind."""
    try:
        import ctypes
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


class Session:
    def __init__(self, work):
        self.work = work
        self.home = os.path.join(work, "home")
        self.procs = []
        self.display = None
        self.env = None
        self.service = None
        self.shots = 0

    # -- the display and the D-Bus session ---------------------------------
    def start_display(self):
        for n in range(140, 240):
            if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
                xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                         "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(self.work, "xvfb.log"), "w"),
                                        preexec_fn=die_with_parent)
                deadline = time.time() + 10
                while time.time() < deadline and xvfb.poll() is None:
                    if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                        self.procs.append(xvfb)
                        self.display = f":{n}"
                        return
                    time.sleep(0.1)
                xvfb.kill()
                xvfb.wait()
        raise Failure("could not start Xvfb on any display from :140 to :239")

    def start_dbus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True, env=self.env, preexec_fn=die_with_parent)
        self.procs.append(bus)
        address = bus.stdout.readline().strip()
        if not address:
            raise Failure("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def screenshot(self, what):
        self.shots += 1
        path = os.path.join(self.work, f"screen{self.shots:02d}-{what}.png")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", f"{SCREEN[0]}x{SCREEN[1]}",
                        "-i", self.display, "-frames:v", "1", path], env=self.env, timeout=30)
        return path

    def fail(self, message):
        raise Failure(f"{message} (screenshot: {self.screenshot('failure')})")

    # -- Kdenlive ---------------------------------------------------------
    def start_kdenlive(self):
        self.kdenlive = subprocess.Popen(["kdenlive"], env=self.env, cwd=self.work, stdin=subprocess.DEVNULL,
                                         stdout=open(os.path.join(self.work, "kdenlive.log"), "w"),
                                         stderr=subprocess.STDOUT, start_new_session=True,
                                         preexec_fn=die_with_parent)
        self.procs.append(self.kdenlive)
        deadline = time.time() + 90
        while time.time() < deadline:
            if self.kdenlive.poll() is not None:
                raise Failure(f"Kdenlive exited at once with status {self.kdenlive.returncode} (see kdenlive.log)")
            names = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                    "--object-path", "/org/freedesktop/DBus", "--method",
                                    "org.freedesktop.DBus.ListNames"], capture_output=True, text=True,
                                   env=self.env).stdout
            m = re.search(r"org\.kde\.kdenlive-\d+", names)
            if m and self.window():
                self.service = m.group(0)
                break
            time.sleep(0.5)
        else:
            self.fail("Kdenlive did not show its main window within 90 s")
        # Kdenlive lays its window out once more after it first shows it.
        time.sleep(5)
        self.ensure_size()

    def ensure_size(self):
        """No window manager: gives the window the whole screen, as a
        maximised window would have, so that the docks are laid out alike
        every run, and checks that it kept it."""
        for _ in range(10):
            win = self.window()
            geometry = subprocess.run(["xdotool", "getwindowgeometry", win], capture_output=True, text=True,
                                      env=self.env).stdout
            if f"{SCREEN[0]}x{SCREEN[1]}" in geometry:
                return
            self.xdotool("windowsize", win, str(SCREEN[0]), str(SCREEN[1]))
            time.sleep(2)
        self.fail("Kdenlive's window does not take the size of the screen")

    def window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "kdenlive"],
                             capture_output=True, text=True, env=self.env).stdout.split()
        return out[0] if out else None

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=30)

    def call(self, method, *args):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", self.service, "--object-path",
                            "/kdenlive/MainWindow_1", "--method", method, *args], capture_output=True, text=True,
                           env=self.env, timeout=60)
        if r.returncode != 0:
            self.fail(f"D-Bus call {method} {' '.join(args)} failed: {r.stderr.strip()}")
        return r.stdout.strip()

    def action(self, name, settle=0.6):
        if self.call("org.kde.KMainWindow.activateAction", name) != "(true,)":
            self.fail(f"Kdenlive has no action {name}")
        time.sleep(settle)

    def click(self, x, y, settle=1.0):
        self.xdotool("mousemove", str(x), str(y), "click", "1")
        time.sleep(settle)

    def keys(self, *keys):
        for k in keys:
            self.xdotool("key", k)
            time.sleep(0.3)

    def type(self, text):
        self.xdotool("type", "--delay", "20", text)
        time.sleep(0.3)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM) if p is getattr(self, "kdenlive", None) else p.terminate()
                except ProcessLookupError:
                    pass
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def clock_to_frames(text):
    """A position as Kdenlive saves it (hh:mm:ss.mmm or frames) in frames."""
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    h, m, s = text.split(":")
    return round((int(h) * 3600 + int(m) * 60 + float(s)) * FPS)


def playlist_clips(playlist, producers):
    """(start, end inclusive, resource) of each entry of a playlist."""
    pos, clips = 0, []
    for item in playlist:
        if item.tag == "blank":
            pos += clock_to_frames(item.get("length"))
        elif item.tag == "entry":
            n = clock_to_frames(item.get("out")) - clock_to_frames(item.get("in")) + 1
            clips.append((pos, pos + n - 1, os.path.basename(producers[item.get("producer")])))
            pos += n
    return clips


def read_project(path):
    root = ET.parse(path).getroot()
    producers = {}
    for p in root.iter():
        if p.tag in ("producer", "chain"):
            res = p.find("property[@name='resource']")
            if res is not None and res.text:
                producers[p.get("id")] = res.text
    playlists = {p.get("id"): p for p in root.iter("playlist")}
    tracks = []  # each video track: its two sub-tracks' clips and its mixes
    for tractor in root.iter("tractor"):
        subs = [t.get("producer") for t in tractor.findall("track")]
        if len(subs) == 2 and all(s in playlists for s in subs) and tractor.findall("track")[0].get("hide") == "audio":
            mixes = []
            for t in tractor.findall("transition"):
                props = {p.get("name"): (p.text or "") for p in t.findall("property")}
                mixes.append((clock_to_frames(t.get("in")), clock_to_frames(t.get("out")), props))
            tracks.append(([playlist_clips(playlists[s], producers) for s in subs], mixes))
    main = [t for t in root.iter("tractor") if t.find("property[@name='kdenlive:projectTractor']") is not None
            or t.find("track[@producer='black_track']") is not None][-1]
    comps = []
    for t in main.findall("transition"):
        props = {p.get("name"): (p.text or "") for p in t.findall("property")}
        if props.get("internal_added"):
            continue
        comps.append((clock_to_frames(t.get("in")), clock_to_frames(t.get("out")), props))
    return tracks, comps


def seek(s, frame):
    """Puts the playhead on a frame: the start, then whole seconds and frames."""
    s.action("seek_start", 0.3)
    for _ in range(frame // FPS):
        s.action("monitor_seek_forward-one-second", 0.15)
    for _ in range(frame % FPS):
        s.action("monitor_seek_forward-one-frame", 0.15)
    time.sleep(0.5)


def playhead_x(s, what):
    """The column of the playhead's line on the timeline, from a screenshot:
    the one column that is white from the ruler through both video tracks."""
    shot = s.screenshot(what)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", shot, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True).stdout
    w = SCREEN[0]
    rows = range(605, 745, 7)
    columns = [x for x in range(172, w) if all(raw[y * w + x] >= 250 for y in rows)]
    if len(columns) != 1:
        s.fail(f"cannot tell the playhead on the timeline (white columns: {columns[:8]})")
    return columns[0]


def save_as(s, path):
    # The dialog is modal: the D-Bus call returns once it closes.
    dialog = subprocess.Popen(["gdbus", "call", "--session", "--dest", s.service, "--object-path",
                               "/kdenlive/MainWindow_1", "--method", "org.kde.KMainWindow.activateAction",
                               "file_save_as"], env=s.env, stdout=subprocess.DEVNULL)
    time.sleep(2.5)
    s.type(path)  # the file name field has the focus
    s.keys("Return")
    try:
        dialog.wait(timeout=20)
    except subprocess.TimeoutExpired:
        dialog.kill()
        s.fail("the Save As dialog did not close")
    time.sleep(1)
    if not os.path.exists(path):
        s.fail(f"Kdenlive did not save {path}")


def switch_to_peel(s, name):
    """In the Effect/Composition stack of the selected mix or composition,
    picks the peel from the list of transitions."""
    s.ensure_size()
    s.click(*COMBO, settle=1.5)
    s.screenshot(f"{name}-list")
    s.type("Four")
    s.keys("Return")
    time.sleep(1.5)
    s.screenshot(f"{name}-switched")


COMBO = (320, 108)         # the transition list at the top of the Effect/Composition stack
REVERSE_BOX = (360, 132)   # the frei0r peel's first checkbox under it: Reverse
PEEL_IN_LIST = (527, 205)  # "Four-piece peel" in the Compositions list
V2_ROW = 640               # a row through the upper video track


def build(s, frei0r, project):
    pics = {n: os.path.join(s.work, f"{n}.png") for n in "abcd"}
    for n in "abcd":
        s.call("org.kde.kdenlive.MainWindow.addProjectClip", pics[n])
    # The bin loads its clips in the background; addTimelineClip finds
    # nothing until it has.
    time.sleep(6)
    # Three stills one after another on V1 (the target track), each inserted
    # where the last one ended.
    for n in "abc":
        s.call("org.kde.kdenlive.MainWindow.addTimelineClip", pics[n])
        time.sleep(1.5)
    s.ensure_size()
    s.action("zoom_fit")
    s.screenshot("clips")

    # First mix: a clip selected at its start is mixed with the one before.
    s.action("seek_start")
    s.action("monitor_seek_snap_forward")  # the cut a|b
    s.action("select_timeline_clip")
    s.action("mix_clip")
    # Second mix: the same from the start of the last clip, found from the end.
    s.action("seek_end")
    s.action("monitor_seek_snap_backward")  # the cut b|c
    s.action("select_timeline_clip")
    s.action("mix_clip")
    s.screenshot("mixes")
    save_as(s, project)
    tracks, _ = read_project(project)
    v1 = [t for t in tracks if any(sub for sub in t[0])]
    if len(v1) != 1 or len(v1[0][1]) != 2:
        s.fail(f"expected one track with two mixes, the project has {[len(t[1]) for t in v1]}")
    mixes = v1[0][1]
    clips = sorted(c for sub in v1[0][0] for c in sub)
    if [c[2] for c in clips] != ["a.png", "b.png", "c.png"]:
        s.fail(f"the track holds {[c[2] for c in clips]}, not a b c")

    # The fourth still on V2, two seconds into the last clip, V1 locked so
    # that the insertion moves nothing there.
    at = clips[2][0] + 2 * FPS
    seek(s, at)
    s.action("activate_video_1")
    s.action("switch_track_lock")
    s.action("activate_video_2")
    s.action("switch_track_target")
    s.call("org.kde.kdenlive.MainWindow.addTimelineClip", pics["d"])
    time.sleep(1)
    s.action("activate_video_1")
    s.action("switch_track_lock")

    # Each mix switched to the peel in its stack.
    for k, (first, last, _) in enumerate(mixes):
        seek(s, (first + last) // 2)
        s.action("activate_video_1")
        s.action("select_timeline_transition", 1.2)
        switch_to_peel(s, f"mix{k + 1}")
        if frei0r and k == 1:
            # Kdenlive 22.12 switches the mix with the new transition's
            # defaults; the frei0r peel needs Reverse ticked for the mix whose
            # earlier clip is on the second sub-track.
            s.click(*REVERSE_BOX)
            s.screenshot("mix2-reverse")

    # The composition: the peel dragged from the Compositions list onto the
    # start of the upper clip.
    seek(s, at + 1)
    s.ensure_size()
    x = playhead_x(s, "composition-target")
    s.action("raise_transition_list", 1.0)
    s.xdotool("mousemove", *map(str, PEEL_IN_LIST))
    s.xdotool("mousedown", "1")
    time.sleep(0.3)
    for i in range(1, 9):
        px = PEEL_IN_LIST[0] + (x - PEEL_IN_LIST[0]) * i // 8
        py = PEEL_IN_LIST[1] + (V2_ROW - PEEL_IN_LIST[1]) * i // 8
        s.xdotool("mousemove", str(px), str(py))
        time.sleep(0.25)
    time.sleep(0.5)
    s.xdotool("mouseup", "1")
    time.sleep(1.5)
    s.screenshot("composition")
    s.action("file_save", 2)


def expected_frames(project):
    """For each frame of the saved project: (first, second, progress) the
    renderer must show, from where Kdenlive put the clips, the mixes and the
    composition; the transitions' own properties are not read."""
    tracks, comps = read_project(project)
    v1 = [t for t in tracks if any(c[2] != "d.png" for sub in t[0] for c in sub)]
    v2 = [t for t in tracks if any(c[2] == "d.png" for sub in t[0] for c in sub)]
    if len(v1) != 1 or len(v2) != 1 or len(comps) != 1:
        return None
    subs, mixes = v1[0]
    upper = [c for sub in v2[0][0] for c in sub]
    comp_in, comp_out, _ = comps[0]
    end = max(c[1] for sub in subs + v2[0][0] for c in sub)
    frames = []
    for f in range(end + 1):
        on = sorted((c for sub in subs for c in sub if c[0] <= f <= c[1]), key=lambda c: (c[0], c[1]))
        if len(on) == 2:
            mix = [m for m in mixes if m[0] <= f <= m[1]]
            if len(mix) != 1:
                return None
            lower = (on[0][2], on[1][2], (f - mix[0][0]) / (mix[0][1] - mix[0][0]))
        elif len(on) == 1:
            lower = (on[0][2], on[0][2], 0.0)
        else:
            lower = None
        d = [c for c in upper if c[0] <= f <= c[1]]
        if d and comp_in <= f <= comp_out:
            if lower is None or lower[0] != lower[1]:
                return None  # the composition is meant to lie over a clip of its own
            frames.append((lower[0], d[0][2], (f - comp_in) / (comp_out - comp_in)))
        elif d:
            frames.append((d[0][2], d[0][2], 0.0))
        else:
            frames.append(lower)
    return frames, mixes, comps


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--service", required=True, choices=["fourpeel", "frei0r.fourpeel"])
    ap.add_argument("--peel-check", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--frei0r-dir", help="folder of the frei0r plug-in fourpeel.so")
    ap.add_argument("--frei0r-xml", help="the frei0r plug-in's Kdenlive description")
    ap.add_argument("--mlt-module", help="folder of the native MLT module and its metadata")
    ap.add_argument("--mlt-xml", help="the native transition's Kdenlive description")
    args = ap.parse_args()
    for k in ("peel_check", "frei0r_dir", "frei0r_xml", "mlt_module", "mlt_xml"):
        if getattr(args, k):
            setattr(args, k, os.path.abspath(getattr(args, k)))
    for tool in ("kdenlive", "melt", "Xvfb", "xdotool", "dbus-daemon", "gdbus", "ffmpeg"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed", file=sys.stderr)
            return 1

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "out"))
    s = Session(work)
    home = s.home
    data = os.path.join(home, ".local", "share")
    os.makedirs(os.path.join(home, ".config"))
    os.makedirs(os.path.join(data, "kdenlive", "transitions"))
    os.makedirs(os.path.join(work, "tmp", "run"), mode=0o700)
    # A configuration as the first-start wizard leaves it (no wizard then),
    # with a small square-pixel profile for new projects.
    with open(os.path.join(home, ".config", "kdenliverc"), "w") as f:
        f.write(f"[version]\nversion=22.12.3\n\n[unmanaged]\ndefault_profile={PROFILE}\n")
    for xml in (args.frei0r_xml, args.mlt_xml):
        if xml:
            shutil.copy(xml, os.path.join(data, "kdenlive", "transitions"))
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                             "SESSION_MANAGER", "MLT_REPOSITORY", "MLT_DATA")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=data,
               XDG_CACHE_HOME=os.path.join(home, ".cache"), TMPDIR=os.path.join(work, "tmp"),
               XDG_RUNTIME_DIR=os.path.join(work, "tmp", "run"), QT_QPA_PLATFORM="xcb",
               SDL_AUDIODRIVER="dummy", LC_ALL="C.UTF-8")
    if args.frei0r_dir:
        env["FREI0R_PATH"] = args.frei0r_dir + ":/usr/lib/x86_64-linux-gnu/frei0r-1:/usr/lib/frei0r-1"
    if args.mlt_module:
        env["MLT_REPOSITORY"] = os.path.join(args.mlt_module, "lib")
        env["MLT_DATA"] = os.path.join(args.mlt_module, "data")
    s.env = env
    for names in ("abc", "de"):
        subprocess.run([args.peel_check, "pictures", str(WIDTH), str(HEIGHT),
                        *[os.path.join(work, f"{n}.png") for n in names]], check=True)
    project = os.path.join(work, "peel.kdenlive")
    started = time.time()
    try:
        s.start_display()
        env["DISPLAY"] = s.display
        s.start_dbus()
        s.start_kdenlive()
        build(s, args.service == "frei0r.fourpeel", project)
        plan = expected_frames(project)
        if plan is None:
            s.fail("the saved project does not hold the clips, mixes and composition made")
        frames, mixes, comps = plan
        for what, (_, _, props) in [("mix 1", mixes[0]), ("mix 2", mixes[1]), ("the composition", comps[0])]:
            if props.get("mlt_service") != args.service:
                s.fail(f"{what} was saved as {props.get('mlt_service')}, not {args.service}")
        if args.service == "frei0r.fourpeel" and mixes[1][2].get("reverse") != "1":
            s.fail("Reverse of the second mix was not ticked")
        s.call("org.kde.kdenlive.MainWindow.exitApp")
        s.kdenlive.wait(timeout=30)
    finally:
        s.stop()
    gui = time.time() - started

    # melt renders the saved project as it is (qtblend, Kdenlive's track
    # composite, needs a display, so one is started again).
    s2 = Session(work)
    s2.env = env
    try:
        s2.start_display()
        env["DISPLAY"] = s2.display
        r = subprocess.run(["melt", "-silent", project, "in=0", f"out={len(frames) - 1}", "-consumer",
                            f"avformat:{work}/out/%05d.png", "vcodec=png", "pix_fmt=rgb24", "real_time=-1"],
                           env=env, capture_output=True, text=True, timeout=180)
    finally:
        s2.stop()
    if r.returncode != 0:
        print(r.stdout + r.stderr, file=sys.stderr)
        print("melt failed", file=sys.stderr)
        return 1
    bad = []
    for i, (first, second, progress) in enumerate(frames):
        out = os.path.join(work, "out", f"{i + 1:05d}.png")
        if not os.path.exists(out):
            bad.append(f"frame {i}: melt wrote no picture")
            continue
        c = subprocess.run([args.peel_check, "compare", os.path.join(work, first), os.path.join(work, second), out,
                            repr(progress), "0", str(TOLERANCE)], capture_output=True, text=True)
        if c.returncode != 0:
            bad.append(f"frame {i} (expected {first} -> {second} at {progress:.3f}): {c.stdout.strip()} {c.stderr.strip()}")
    if bad:
        print("\n".join(bad[:20]), file=sys.stderr)
        print(f"{len(bad)} of {len(frames)} frames differ", file=sys.stderr)
        return 1
    spans = ", ".join(f"{a}..{b}" for a, b, _ in mixes)
    print(f"Kdenlive ({gui:.0f} s): two mixes ({spans}) and a composition ({comps[0][0]}..{comps[0][1]}) "
          f"switched to {args.service}; melt: {len(frames)} frames, each mix from its earlier clip to its later one")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print(f"kdenlive_gui: {e}", file=sys.stderr)
        sys.exit(1)
