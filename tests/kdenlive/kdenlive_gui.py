#!/usr/bin/env python3
"""kdenlive_gui.py --service SERVICE --peel-check PATH --work DIR [--frei0r-dir DIR] [--mlt-module DIR] [--installed BUILD]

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

Everything clicked is found by what it shows, never by where it was the
last time: Kdenlive's widgets are read from its accessibility tree (Qt's
AT-SPI bridge, the tree a screen reader sees). The peel is picked by name
in the stack's list of transitions, typed into the Compositions list's
search box before it is dragged out, and dropped at the place the
timeline's own ruler marks for the frame wanted. Other plug-ins (Debian's
frei0r-plugins) add compositions above it in every list, so a place on
the screen would pick one of them. Each step is checked in Kdenlive's
widgets (or in the project, saved) before the next is taken, waiting for
Kdenlive as long as a busy machine can take, never for a set time.

SERVICE is the MLT service Kdenlive lists as "Four-piece peel":
"fourpeel" (the native transition) or "frei0r.fourpeel". With the
frei0r one the second mix needs its Reverse box ticked (Kdenlive 22.12
switches a mix to the defaults of the new transition); the script ticks it
as a user would, and checks that it had to.

With --installed the plug-ins and descriptions are not handed over one by
one: the build tree is installed as `sudo cmake --install BUILD` installs
it (prefix /usr/local) into a scratch root, and Kdenlive and MLT see that
root as the machine's /. Kdenlive's own asset loader then decides from the
installed files alone which peel it lists.

When Kdenlive does something the script does not expect, it stops naming
the step and with the path of a screenshot of the display.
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from melt_run import run_melt  # noqa: E402  (tests/melt_run.py: melt repeated when a run writes nothing)

try:
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError):
    Atspi = None

PROFILE = "quarter_15"  # 320x240, square pixels, 15 frames per second
WIDTH, HEIGHT, FPS = 320, 240, 15
SCREEN = (1280, 800)
TOLERANCE = 0  # stills of the profile's size: no scaler runs, qtblend and the PNG writer copy bytes
PEEL = "Four-piece peel"  # the name both descriptions give the peel in Kdenlive
# How long one state of Kdenlive is waited for: what takes a second on a
# quiet machine can take a minute on two cores that are busy with other work.
PATIENCE = 120
TIMECODE = re.compile(r"(\d\d):(\d\d):(\d\d):(\d\d)")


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


def timecode(frame):
    """A frame as Kdenlive's timecode fields show it: hh:mm:ss:ff."""
    s, f = divmod(frame, FPS)
    return f"{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}:{f:02d}"


def timecode_frames(text):
    m = TIMECODE.fullmatch(text.strip())
    if not m:
        return None
    h, mi, s, f = map(int, m.groups())
    return (h * 3600 + mi * 60 + s) * FPS + f


# -- Kdenlive's accessibility tree ------------------------------------------
# Objects come and go while Kdenlive works (a list filtered, a stack
# rebuilt); an object that is gone when asked reads as empty, and the
# caller waits until what it looks for is there.

def kids(node):
    try:
        n = node.get_child_count()
    except GLib.Error:
        return []
    out = []
    for i in range(n):
        try:
            c = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if c is not None:
            out.append(c)
    return out


def role(node):
    try:
        return node.get_role_name()
    except GLib.Error:
        return ""


def name(node):
    try:
        return node.get_name() or ""
    except GLib.Error:
        return ""


def has(node, state):
    try:
        return node.get_state_set().contains(state)
    except GLib.Error:
        return False


def box(node):
    """The node's rectangle on the screen (x, y, width, height), or None
    when it has none there."""
    try:
        r = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    except (GLib.Error, TypeError):
        return None
    if r.width <= 0 or r.height <= 0:
        return None
    return r.x, r.y, r.width, r.height


def on_screen(node):
    b = box(node)
    return b is not None and b[0] >= 0 and b[1] >= 0 and b[0] + b[2] <= SCREEN[0] and b[1] + b[3] <= SCREEN[1]


def centre(b):
    return b[0] + b[2] // 2, b[1] + b[3] // 2


def text_of(node):
    try:
        return Atspi.Text.get_text(node, 0, -1) or ""
    except (GLib.Error, TypeError):
        return ""


def find(node, want_role=None, want_name=None, skip=("menu bar", "popup menu")):
    """Every node under node (itself included) of that role and name;
    menus, which list every effect, are not searched."""
    out, todo = [], [node]
    while todo:
        n = todo.pop()
        r = role(n)
        if (want_role is None or r == want_role) and (want_name is None or name(n) == want_name):
            out.append(n)
        if r not in skip:
            todo.extend(reversed(kids(n)))
    return out


def first(nodes):
    return nodes[0] if nodes else None


class Session:
    def __init__(self, work):
        self.work = work
        self.home = os.path.join(work, "home")
        self.procs = []
        self.display = None
        self.env = None
        self.service = None
        self.shots = 0
        self.app = None
        self.step = "starting"
        self.started = time.monotonic()

    def begin(self, step):
        """Names the step that follows, for the log and for a failure, and
        checks that the window still has the whole screen."""
        self.step = step
        print(f"kdenlive_gui: {time.monotonic() - self.started:6.1f} s  {step}", flush=True)
        if self.service:
            self.ensure_size()

    # -- the display and the D-Bus session ---------------------------------
    def start_display(self):
        """An Xvfb of its own: a display is this script's once the lock file
        the server takes names its process (another Xvfb, started at the
        same time for the same display, gives up)."""
        for n in range(140, 240):
            if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
                xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                         "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(self.work, "xvfb.log"), "w"),
                                        preexec_fn=die_with_parent)
                deadline = time.monotonic() + PATIENCE
                while time.monotonic() < deadline and xvfb.poll() is None:
                    try:
                        with open(f"/tmp/.X{n}-lock") as lock:
                            owner = int(lock.read().strip() or 0)
                    except (OSError, ValueError):
                        owner = 0
                    if owner and owner != xvfb.pid:
                        break
                    if owner == xvfb.pid and os.path.exists(f"/tmp/.X11-unix/X{n}"):
                        self.procs.append(xvfb)
                        self.display = f":{n}"
                        return
                    time.sleep(0.1)
                if xvfb.poll() is None:
                    xvfb.kill()
                xvfb.wait()
        raise Failure("could not start Xvfb on any display from :140 to :239")

    def start_dbus(self):
        # Not told the display: see start_accessibility.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True, preexec_fn=die_with_parent,
                               env={k: v for k, v in self.env.items() if k != "DISPLAY"})
        self.procs.append(bus)
        address = bus.stdout.readline().strip()
        if not address:
            raise Failure("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_accessibility(self):
        """The accessibility bus (at-spi2-core's launcher, started by the
        session bus), once Kdenlive shows a window, and this script on it.
        Qt 5.15 joins a bus that appears while it runs; one it finds when its
        AT-SPI bridge starts, on the session bus or on the display's root
        window, it often never joins, and Kdenlive is then missing from the
        tree. So the bus comes only after the bridge (Qt starts it with the
        first widget), and the session bus, which starts the launcher, is
        not told the display, so that the launcher leaves no address on the
        root window."""
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                            "--method", "org.a11y.Bus.GetAddress"], capture_output=True, text=True, env=self.env,
                           timeout=PATIENCE)
        if r.returncode != 0:
            self.fail(f"the accessibility bus (at-spi2-core) did not start: {r.stderr.strip()}")
        os.environ["DISPLAY"] = self.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        Atspi.init()

    def screenshot(self, what):
        self.shots += 1
        path = os.path.join(self.work, f"screen{self.shots:02d}-{what}.png")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", f"{SCREEN[0]}x{SCREEN[1]}",
                        "-i", self.display, "-frames:v", "1", path], env=self.env, timeout=120)
        return path

    def fail(self, message):
        raise Failure(f"{self.step}: {message} (screenshot: {self.screenshot('failure')})")

    def wait(self, what, check, patience=PATIENCE, every=0.25):
        """Asks check() until it answers something true, and returns that.
        After patience seconds it fails with what (a callable is asked then,
        so that it can tell what Kdenlive shows instead)."""
        deadline = time.monotonic() + patience
        while True:
            got = check()
            if got:
                return got
            if time.monotonic() > deadline:
                self.fail(f"{what() if callable(what) else what} (waited {patience} s)")
            time.sleep(every)

    # -- Kdenlive ---------------------------------------------------------
    def start_kdenlive(self):
        self.kdenlive = subprocess.Popen(["kdenlive"], env=self.env, cwd=self.work, stdin=subprocess.DEVNULL,
                                         stdout=open(os.path.join(self.work, "kdenlive.log"), "w"),
                                         stderr=subprocess.STDOUT, start_new_session=True,
                                         preexec_fn=die_with_parent)
        self.procs.append(self.kdenlive)

        def up():
            if self.kdenlive.poll() is not None:
                raise Failure(f"Kdenlive exited at once with status {self.kdenlive.returncode} (see kdenlive.log)")
            names = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                    "--object-path", "/org/freedesktop/DBus", "--method",
                                    "org.freedesktop.DBus.ListNames"], capture_output=True, text=True,
                                   env=self.env, timeout=60).stdout
            m = re.search(rf"org\.kde\.kdenlive-{self.kdenlive.pid}\b", names)
            if m and self.window():
                self.service = m.group(0)
                return True
            return None
        self.wait("Kdenlive did not show its main window and its D-Bus interface", up, patience=2 * PATIENCE, every=0.5)
        self.start_accessibility()
        self.wait("Kdenlive's main window is not in its accessibility tree (AT-SPI)", self.main, every=0.5)
        self.ensure_size(hold=4)
        self.wait("Kdenlive's timeline does not show the tracks V1 and V2", self.timeline)

    def ensure_size(self, hold=1):
        """No window manager: gives the window the whole screen, as a
        maximised window would have, so that every dock has room, and waits
        until it has kept it hold times running, half a second apart."""
        held = [0]

        def kept():
            win = self.window()
            geometry = subprocess.run(["xdotool", "getwindowgeometry", win or ""], capture_output=True, text=True,
                                      env=self.env, timeout=60).stdout
            if win and f"{SCREEN[0]}x{SCREEN[1]}" in geometry:
                held[0] += 1
                return held[0] >= hold
            held[0] = 0
            if win:
                self.xdotool("windowsize", win, str(SCREEN[0]), str(SCREEN[1]))
            return False
        self.wait("Kdenlive's window does not keep the size of the screen", kept, every=0.5)

    def window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "kdenlive"],
                             capture_output=True, text=True, env=self.env, timeout=60).stdout.split()
        return out[0] if out else None

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=60)

    def call(self, method, *args):
        r = subprocess.run(["gdbus", "call", "--session", "--timeout", str(PATIENCE), "--dest", self.service,
                            "--object-path", "/kdenlive/MainWindow_1", "--method", method, *args],
                           capture_output=True, text=True, env=self.env, timeout=PATIENCE + 30)
        if r.returncode != 0:
            self.fail(f"D-Bus call {method} {' '.join(args)} failed: {r.stderr.strip()}")
        return r.stdout.strip()

    def action(self, name):
        """Triggers one of Kdenlive's actions. The call returns once the
        action has run; what it does to the view is waited for by the caller."""
        if self.call("org.kde.KMainWindow.activateAction", name) != "(true,)":
            self.fail(f"Kdenlive has no action {name}")

    def click(self, x, y):
        self.xdotool("mousemove", str(x), str(y), "click", "1")

    def keys(self, *keys):
        for k in keys:
            self.xdotool("key", k)

    def type(self, text):
        self.xdotool("type", "--delay", "20", text)

    # -- what Kdenlive shows, by name --------------------------------------
    def tree(self):
        """Kdenlive's application in the accessibility tree, once Kdenlive
        has joined it; read afresh every time (no cache), since nothing here
        listens to the change events that would keep a cache true."""
        if self.app is None:
            desktop = Atspi.get_desktop(0)
            for a in kids(desktop):
                try:
                    pid = a.get_process_id()
                except GLib.Error:
                    continue
                if pid == self.kdenlive.pid:
                    a.set_cache_mask(Atspi.Cache.NONE)
                    self.app = a
        return self.app

    def main(self):
        """The main window: the application's frame with the menu bar."""
        app = self.tree()
        for w in kids(app) if app else []:
            if role(w) == "frame" and any(role(c) == "menu bar" for c in kids(w)):
                return w
        return None

    def dock(self, title):
        """A dock of the main window by its title, when it is on the screen."""
        main = self.main()
        for d in kids(main) if main else []:
            if role(d) == "frame" and name(d).replace("&", "") == title and on_screen(d):
                return d
        return None

    def timeline(self):
        """The timeline (a Qt Quick view, a window of its own to AT-SPI):
        the view whose track heads read V1 and V2."""
        app = self.tree()
        for w in kids(app) if app else []:
            if role(w) == "frame" and on_screen(w):
                labels = {name(c) for c in kids(w) if role(c) == "label"}
                if {"V1", "V2"} <= labels:
                    return w
        return None

    def position(self):
        """The frame the project monitor's timecode field shows."""
        monitor = self.dock("Project Monitor")
        for field in find(monitor, "spin button") if monitor else []:
            if on_screen(field):
                return timecode_frames(text_of(field))
        return None

    def durations(self):
        """The timeline's length as the timecode button in its toolbar shows
        it, after the position."""
        main = self.main()
        for b in find(main, "push button") if main else []:
            m = re.fullmatch(r"\d\d:\d\d:\d\d:\d\d / (\d\d:\d\d:\d\d:\d\d)", name(b))
            if m:
                return timecode_frames(m.group(1))
        return None

    def bin_rows(self):
        """The project bin as {clip name: {column: text}}."""
        rows = {}
        bin_dock = self.dock("Project Bin")
        for tree in find(bin_dock, "tree") if bin_dock else []:
            cells = kids(tree)
            columns = [name(c) for c in cells if role(c) == "table column header"]
            values = [name(c) for c in cells if role(c) == "table cell"]
            if "Name" not in columns:
                continue
            for i in range(0, len(values) - len(columns) + 1, len(columns)):
                row = dict(zip(columns, values[i:i + len(columns)]))
                rows[row["Name"]] = row
        return rows

    def stack_list(self):
        """The list of transitions at the top of the Effect/Composition stack,
        shown when a mix or a composition is selected."""
        stack = self.dock("Effect/Composition Stack")
        for bar in find(stack, "tool bar") if stack else []:
            for combo in find(bar, "combo box"):
                if on_screen(combo) and has(combo, Atspi.StateType.SHOWING):
                    return combo
        return None

    def stack_shows(self):
        combo = self.stack_list()
        return name(combo) if combo else "nothing"

    def stack_title(self):
        """What the Effect/Composition stack is of, as its title line says
        ("d.png effects" for a clip)."""
        stack = self.dock("Effect/Composition Stack")
        for bar in find(stack, "tool bar") if stack else []:
            for label in kids(bar):
                if role(label) == "label" and name(label) and on_screen(label):
                    return name(label)
        return None

    def seek(self, frame):
        """Puts the playhead on a frame with the monitor's keys' actions (the
        start, then whole seconds and frames), and waits until the monitor
        shows that frame."""
        self.action("seek_start")
        for _ in range(frame // FPS):
            self.action("monitor_seek_forward-one-second")
        for _ in range(frame % FPS):
            self.action("monitor_seek_forward-one-frame")
        self.wait(lambda: f"the project monitor shows {self.position()}, not frame {frame} ({timecode(frame)})",
                  lambda: self.position() == frame)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM) if p is getattr(self, "kdenlive", None) else p.terminate()
                except ProcessLookupError:
                    pass
                try:
                    p.wait(timeout=30)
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


def save_as(s, path):
    """File > Save As: the dialog opens in the project's folder (the last
    one a project was saved in), and the name is typed into its file name
    field. A bare name that begins like nothing in the folder brings up no
    completion list, which, arriving while one types, would take keys."""
    folder, base = os.path.split(path)
    if any(n.startswith(base[0]) for n in os.listdir(folder)):
        s.fail(f"something in {folder} begins like {base}: the dialog would offer it while the name is typed")
    # The dialog is modal: the D-Bus call returns once it closes.
    dialog = subprocess.Popen(["gdbus", "call", "--session", "--timeout", str(4 * PATIENCE), "--dest", s.service,
                               "--object-path", "/kdenlive/MainWindow_1", "--method",
                               "org.kde.KMainWindow.activateAction", "file_save_as"],
                              env=s.env, stdout=subprocess.DEVNULL)

    def window():
        return first([d for d in kids(s.tree()) if role(d) == "dialog" and name(d) == "Save As"
                      and has(d, Atspi.StateType.ACTIVE)])

    def file_name_field():
        d = window()
        folders = [name(c) for c in find(d, "combo box")] if d else []
        if folder not in [f.rstrip("/") for f in folders]:
            return None
        return first([f for f in find(d, "text", "File name:") if has(f, Atspi.StateType.FOCUSED)])
    field = s.wait(lambda: f"the Save As dialog did not open in {folder} with its file name field focused "
                           f"(it shows {[name(c) for c in find(window(), 'combo box')] if window() else 'nothing'})",
                   file_name_field)
    s.type(base)
    s.wait(lambda: f"the file name field reads {text_of(field)!r}, not {base!r}", lambda: text_of(field) == base)
    s.keys("Return")
    s.wait("the Save As dialog did not close", lambda: dialog.poll() is not None, patience=2 * PATIENCE)
    s.wait(f"Kdenlive did not save {path}", lambda: os.path.exists(path))


def save(s, path):
    """File > Save, and the project as saved read back."""
    before = os.stat(path).st_mtime_ns
    s.action("file_save")
    s.wait(f"Kdenlive did not save {path} again", lambda: os.stat(path).st_mtime_ns != before)
    return read_project(path)


def switch_to_peel(s, what):
    """In the Effect/Composition stack of the selected mix: the list of
    transitions opened, the peel picked by typing the start of its name
    (the list's own search), and the pick checked in the list and in the
    stack."""
    combo = s.wait("the stack shows no list of transitions", s.stack_list)
    s.click(*centre(box(combo)))

    def opened():
        # The list has a place on the screen only while it is open.
        combo = s.stack_list()
        return first([p for p in find(combo, "list") if box(p)]) if combo else None
    popup = s.wait("the list of transitions did not open", opened)
    items = [name(i) for i in find(popup, "list item")]
    if PEEL not in items:
        s.fail(f"the list of transitions has no {PEEL}: {items}")
    s.screenshot(f"{what}-list")
    s.type(PEEL.split("-")[0])

    def picked():
        return [i for i in find(popup, "list item", PEEL) if has(i, Atspi.StateType.SELECTED)]
    s.wait(lambda: f"typing in the list did not pick {PEEL}: "
                   f"{[name(i) for i in find(popup, 'list item') if has(i, Atspi.StateType.SELECTED)]}", picked)
    s.keys("Return")
    s.wait(lambda: f"the stack shows {s.stack_shows()}, not {PEEL}",
           lambda: box(popup) is None and s.stack_shows() == PEEL)
    s.screenshot(f"{what}-switched")


def stack_box(s, label):
    """The check box the stack shows beside a parameter's name."""
    stack = s.dock("Effect/Composition Stack")
    for text in find(stack, "label", label) if stack else []:
        try:
            row = text.get_parent()
        except GLib.Error:
            continue
        for c in kids(row):
            if role(c) == "check box" and on_screen(c):
                return c
    return None


def peel_in_compositions(s):
    """The Compositions list (a Qt Quick view of its own) filtered by its
    search box to the peel, and where the one item it then shows is."""
    s.action("raise_transition_list")
    dock = s.wait("the Compositions list is not on the screen", lambda: s.dock("Compositions"))
    where = box(dock)
    # The list's view fills the dock; its search box is its one text field.
    def search_box():
        views = [v for v in kids(s.tree()) if role(v) == "frame" and box(v) == where]
        return first([f for v in views for f in kids(v) if role(f) == "text" and on_screen(f)])
    field = s.wait("the Compositions list shows no search box", search_box)
    s.click(*centre(box(field)))
    s.keys("ctrl+a")
    s.type(PEEL)

    def shown():
        for v in kids(s.tree()):
            if role(v) == "frame" and box(v) == where and any(text_of(f) == PEEL for f in kids(v) if role(f) == "text"):
                items = [i for i in find(v, "label") if on_screen(i) and name(i)]
                if [name(i) for i in items] == [PEEL]:
                    return items[0]
        return None

    def listed():
        for v in kids(s.tree()):
            if role(v) == "frame" and box(v) == where:
                fields = [text_of(f) for f in kids(v) if role(f) == "text"]
                items = [name(i) for i in find(v, "label") if on_screen(i) and name(i)]
                if PEEL in fields:
                    return f"with {PEEL!r} typed in its search box the Compositions list shows {items}"
        return "the Compositions list's search box does not hold what was typed"
    item = s.wait(listed, shown)
    s.screenshot("composition-list")
    return centre(box(item))


def timeline_place(s, frame, track):
    """Where to point on the timeline for a frame of a track: the column
    from the ruler's timecode marks, the row from the track's head."""
    view = s.timeline()
    marks = []
    labels = kids(view) if view else []
    for label in labels:
        f = timecode_frames(name(label)) if role(label) == "label" else None
        b = box(label) if f is not None else None
        if b:
            marks.append((b[1], f, b[0]))
    rows = {}
    for y, f, x in marks:
        rows.setdefault(y, []).append((f, x))
    ruler = sorted(max(rows.values(), key=len)) if rows else []
    if len(ruler) < 3:
        s.fail(f"the timeline's ruler shows too few timecodes: {ruler}")
    (f0, x0), (f1, x1) = ruler[0], ruler[-1]
    per_frame = (x1 - x0) / (f1 - f0)
    if per_frame <= 0 or any(abs(x0 + (f - f0) * per_frame - x) > 2 for f, x in ruler):
        s.fail(f"the timeline's ruler marks are not evenly spaced: {ruler}")
    heads = {name(label): box(label) for label in labels if role(label) == "label" and re.fullmatch(r"[AV]\d", name(label))}
    below = {"V2": "V1", "V1": "A1"}[track]
    if not heads.get(track) or not heads.get(below):
        s.fail(f"the timeline shows no heads for {track} and {below}: {sorted(heads)}")
    x = round(x0 + (frame - f0) * per_frame)
    y = (heads[track][1] + heads[below][1]) // 2
    if not (x0 <= x < box(view)[0] + box(view)[2]):
        s.fail(f"frame {frame} is off the timeline's view (column {x})")
    return x, y


def build(s, frei0r, project):
    service = "frei0r.fourpeel" if frei0r else "fourpeel"
    pics = {n: os.path.join(s.work, f"{n}.png") for n in "abcd"}
    s.begin("adding the stills to the project bin")
    for n in "abcd":
        s.call("org.kde.kdenlive.MainWindow.addProjectClip", pics[n])
    # The bin loads its clips in the background; addTimelineClip finds
    # nothing until it has, and a loaded clip shows its length.
    def loaded():
        rows = s.bin_rows()
        return all((timecode_frames(rows.get(f"{n}.png", {}).get("Duration", "")) or 0) > 0 for n in "abcd")
    s.wait(lambda: f"the bin has not loaded the four stills: {s.bin_rows()}", loaded)

    # Three stills one after another on V1 (the target track), each inserted
    # where the last one ended.
    s.begin("putting a, b and c on V1")
    for n in "abc":
        length = s.durations() or 0
        s.call("org.kde.kdenlive.MainWindow.addTimelineClip", pics[n])
        # The bin counts a clip's uses in the timeline, which grows longer.
        s.wait(lambda: f"{n}.png is not in the timeline (bin: {s.bin_rows().get(n + '.png')}, "
                       f"timeline {s.durations()} frames long, was {length})",
               lambda: s.bin_rows().get(f"{n}.png", {}).get("Usage") == "1" and (s.durations() or 0) > length)
    s.ensure_size()
    s.action("zoom_fit")
    s.screenshot("clips")
    save_as(s, project)
    tracks, _ = read_project(project)
    clips = sorted(c for t in tracks for sub in t[0] for c in sub)
    if [c[2] for c in clips] != ["a.png", "b.png", "c.png"] or any(clips[i][1] + 1 != clips[i + 1][0] for i in (0, 1)):
        s.fail(f"the timeline holds {clips}, not a, b and c one after another")
    cuts = [clips[1][0], clips[2][0]]

    # First mix: a clip selected at its start is mixed with the one before.
    s.begin("mixing a into b, and b into c")
    s.action("seek_start")
    s.action("monitor_seek_snap_forward")  # the cut a|b
    s.wait(lambda: f"the playhead is at {s.position()}, not at the cut a|b ({cuts[0]})",
           lambda: s.position() == cuts[0])
    s.action("select_timeline_clip")
    s.action("mix_clip")
    # Second mix: the same from the start of the last clip, found from the end.
    s.action("seek_end")
    s.action("monitor_seek_snap_backward")  # the cut b|c
    s.wait(lambda: f"the playhead is at {s.position()}, not at the cut b|c ({cuts[1]})",
           lambda: s.position() == cuts[1])
    s.action("select_timeline_clip")
    s.action("mix_clip")
    s.screenshot("mixes")
    tracks, _ = save(s, project)
    v1 = [t for t in tracks if any(sub for sub in t[0])]
    if len(v1) != 1 or len(v1[0][1]) != 2:
        s.fail(f"expected one track with two mixes, the project has {[len(t[1]) for t in v1]}")
    mixes = v1[0][1]
    clips = sorted(c for sub in v1[0][0] for c in sub)
    if [c[2] for c in clips] != ["a.png", "b.png", "c.png"]:
        s.fail(f"the track holds {[c[2] for c in clips]}, not a b c")

    # The fourth still on V2, two seconds into the last clip, V1 locked so
    # that the insertion moves nothing there.
    s.begin("putting d on V2 over c")
    at = clips[2][0] + 2 * FPS
    length = s.durations()
    s.seek(at)
    s.action("activate_video_1")
    s.action("switch_track_lock")
    s.action("activate_video_2")
    s.action("switch_track_target")
    s.call("org.kde.kdenlive.MainWindow.addTimelineClip", pics["d"])
    s.wait(lambda: f"d.png is not in the timeline (bin: {s.bin_rows().get('d.png')}, "
                   f"timeline {s.durations()} frames long, was {length})",
           lambda: s.bin_rows().get("d.png", {}).get("Usage") == "1" and (s.durations() or 0) > length)
    s.action("activate_video_1")
    s.action("switch_track_lock")

    # Each mix switched to the peel in its stack, and saved so.
    for k, (first_frame, last, _) in enumerate(mixes):
        s.begin(f"switching mix {k + 1} ({first_frame}..{last}) to the peel")
        s.seek((first_frame + last) // 2)
        s.action("activate_video_1")
        s.action("select_timeline_transition")
        # The stack shows the mix with its own transition (a luma), or, for
        # the second, still the first mix, already the peel.
        s.wait(lambda: f"the stack shows {s.stack_shows()}, not the mix's transition",
               lambda: s.stack_shows() not in ("nothing", PEEL))
        switch_to_peel(s, f"mix{k + 1}")
        if frei0r and k == 1:
            # Kdenlive 22.12 switches the mix with the new transition's
            # defaults; the frei0r peel needs Reverse ticked for the mix whose
            # earlier clip is on the second sub-track.
            reverse = s.wait("the stack shows no Reverse box", lambda: stack_box(s, "Reverse"))
            if has(reverse, Atspi.StateType.CHECKED):
                s.fail("Reverse is ticked already: the second mix no longer needs it")
            s.click(*centre(box(reverse)))
            s.wait("Reverse did not get ticked", lambda: has(reverse, Atspi.StateType.CHECKED))
            s.screenshot("mix2-reverse")
        tracks, _ = save(s, project)
        # A switched mix is saved as a new transition, after the others.
        saved = [m[2] for t in tracks for m in t[1] if (m[0], m[1]) == (first_frame, last)]
        props = saved[0] if len(saved) == 1 else {}
        if props.get("mlt_service") != service:
            s.fail(f"mix {k + 1} was saved as {props.get('mlt_service')}, not {service}")
        if frei0r and k == 1 and props.get("reverse") != "1":
            s.fail("Reverse of the second mix was ticked, but not saved")

    # The composition: the peel dragged from the Compositions list onto the
    # start of the upper clip. That clip is selected first, so that the stack
    # shows no transition until the composition is selected.
    s.begin("selecting d on V2")
    s.seek(at + 4)
    s.action("activate_video_2")
    s.action("select_timeline_clip")
    s.wait(lambda: f"the stack is of {s.stack_title()!r} (showing {s.stack_shows()}), not of the clip d.png",
           lambda: s.stack_title() == "d.png effects" and s.stack_shows() == "nothing")
    s.begin("dragging the peel from the Compositions list onto d")
    start = peel_in_compositions(s)
    end = timeline_place(s, at + 2, "V2")
    s.xdotool("mousemove", *map(str, start))
    s.xdotool("mousedown", "1")
    # The hand's path from the list to the track, at a hand's pace.
    for i in range(1, 13):
        s.xdotool("mousemove", str(start[0] + (end[0] - start[0]) * i // 12),
                  str(start[1] + (end[1] - start[1]) * i // 12))
        time.sleep(0.1)
    s.xdotool("mousemove", *map(str, end))
    s.xdotool("mouseup", "1")
    s.screenshot("composition")

    s.begin("checking the composition on V2 is the peel")

    # Kdenlive may take the drop a while after the button is let go: the
    # composition under the playhead is selected until there is one.
    def composition_is_peel():
        if s.stack_shows() == "nothing":
            s.action("select_timeline_transition")
        return s.stack_shows() == PEEL
    s.wait(lambda: f"the composition under the playhead on V2 shows {s.stack_shows()} "
                   f"(stack of {s.stack_title()!r}), not {PEEL}", composition_is_peel, every=1)
    s.begin("saving the project")
    save(s, project)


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




def install_system(build, work):
    """`cmake --install BUILD` with the default prefix, /usr/local, into
    WORK/root: the files land where a `sudo cmake --install` puts them, with
    WORK/root standing for /."""
    root = os.path.join(work, "root")
    with open(os.path.join(work, "install.log"), "w") as log:
        r = subprocess.run(["cmake", "--install", build, "--prefix", "/usr/local"], stdout=log,
                           stderr=subprocess.STDOUT, env=dict(os.environ, DESTDIR=root))
    if r.returncode != 0:
        raise Failure(f"cmake --install {build} into {root} failed (see install.log)")
    return root


def pkg_variable(name):
    return subprocess.run(["pkg-config", f"--variable={name}", "mlt-framework-7"], check=True,
                          capture_output=True, text=True).stdout.strip()


def installed_env(root, work):
    """The environment that makes Kdenlive and MLT see ROOT as the machine's
    own /: MLT searches its one module folder and its one data folder (as
    pkg-config names them), so those become folders that hold what the
    install put into ROOT's copy of them beside the machine's own MLT; the
    frei0r folders MLT searches, and the data folders Kdenlive reads its
    descriptions from, are ROOT's before the machine's."""
    env = {}
    for var, folder, kind in (("MLT_REPOSITORY", pkg_variable("moduledir"), "lib"),
                              ("MLT_DATA", pkg_variable("mltdatadir"), "data")):
        merged = os.path.join(work, "mlt", kind)
        os.makedirs(merged)
        for source in (root + folder, folder):
            if os.path.isdir(source):
                for n in os.listdir(source):
                    if not os.path.lexists(os.path.join(merged, n)):
                        os.symlink(os.path.join(source, n), os.path.join(merged, n))
        env[var] = merged
    frei0r = ["/usr/local/lib/frei0r-1", "/usr/lib/frei0r-1", "/usr/lib/x86_64-linux-gnu/frei0r-1"]
    env["FREI0R_PATH"] = ":".join([root + f for f in frei0r] + frei0r)
    env["XDG_DATA_DIRS"] = ":".join([root + "/usr/local/share", root + "/usr/share", "/usr/local/share", "/usr/share"])
    return env


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--service", required=True, choices=["fourpeel", "frei0r.fourpeel"])
    ap.add_argument("--peel-check", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--frei0r-dir", help="folder of the frei0r plug-in fourpeel.so")
    ap.add_argument("--frei0r-xml", help="the frei0r plug-in's Kdenlive description")
    ap.add_argument("--mlt-module", help="folder of the native MLT module and its metadata")
    ap.add_argument("--mlt-xml", help="the native transition's Kdenlive description")
    ap.add_argument("--installed", metavar="BUILD",
                    help="take everything from BUILD as `cmake --install BUILD` puts it into /usr/local, "
                         "installed into a scratch root (DESTDIR) that stands for /")
    args = ap.parse_args()
    for k in ("peel_check", "frei0r_dir", "frei0r_xml", "mlt_module", "mlt_xml", "installed"):
        if getattr(args, k):
            setattr(args, k, os.path.abspath(getattr(args, k)))
    for tool in ("kdenlive", "melt", "Xvfb", "xdotool", "dbus-daemon", "gdbus", "ffmpeg"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed", file=sys.stderr)
            return 1
    if Atspi is None:
        print("python3-gi and gir1.2-atspi-2.0 (AT-SPI, how this script reads Kdenlive's widgets) "
              f"are not installed for {sys.executable}", file=sys.stderr)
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
    projects = os.path.join(work, "project")
    os.makedirs(projects)
    # A configuration as the first-start wizard leaves it (no wizard then),
    # with a small square-pixel profile for new projects, and the main
    # window's size as Kdenlive keeps it for this screen: the size it gives
    # itself again a while after it starts (later on a busy machine) is
    # then the screen's too.
    # A folder of its own is the folder for projects (Settings, Environment),
    # where Save As opens and Kdenlive keeps the project's proxy and cache
    # folders.
    with open(os.path.join(home, ".config", "kdenliverc"), "w") as f:
        f.write(f"[MainWindow]\n{SCREEN[0]}x{SCREEN[1]} screen: Height={SCREEN[1]}\n"
                f"{SCREEN[0]}x{SCREEN[1]} screen: Width={SCREEN[0]}\n"
                f"{SCREEN[0]}x{SCREEN[1]} screen: XPosition=0\n{SCREEN[0]}x{SCREEN[1]} screen: YPosition=0\n\n"
                f"[env]\ncustomprojectfolder=true\ndefaultprojectfolder={projects}\n\n"
                f"[version]\nversion=22.12.3\n\n[unmanaged]\ndefault_profile={PROFILE}\n")
    if args.installed:
        root = install_system(args.installed, work)
    for xml in (args.frei0r_xml, args.mlt_xml):
        if xml:
            shutil.copy(xml, os.path.join(data, "kdenlive", "transitions"))
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                             "SESSION_MANAGER", "MLT_REPOSITORY", "MLT_DATA")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=data,
               XDG_CACHE_HOME=os.path.join(home, ".cache"), TMPDIR=os.path.join(work, "tmp"),
               XDG_RUNTIME_DIR=os.path.join(work, "tmp", "run"), QT_QPA_PLATFORM="xcb",
               SDL_AUDIODRIVER="dummy", LC_ALL="C.UTF-8",
               # Qt's AT-SPI bridge on with no desktop asking for it: the bus it
               # needs (at-spi2-core) is started by the session's D-Bus.
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    if args.frei0r_dir:
        env["FREI0R_PATH"] = args.frei0r_dir + ":/usr/lib/x86_64-linux-gnu/frei0r-1:/usr/lib/frei0r-1"
    if args.mlt_module:
        env["MLT_REPOSITORY"] = os.path.join(args.mlt_module, "lib")
        env["MLT_DATA"] = os.path.join(args.mlt_module, "data")
    if args.installed:
        env.update(installed_env(root, work))
    s.env = env
    for names in ("abc", "de"):
        subprocess.run([args.peel_check, "pictures", str(WIDTH), str(HEIGHT),
                        *[os.path.join(work, f"{n}.png") for n in names]], check=True)
    project = os.path.join(projects, "timeline.kdenlive")
    started = time.monotonic()
    try:
        s.start_display()
        env["DISPLAY"] = s.display
        s.start_dbus()
        s.begin("starting Kdenlive")
        s.start_kdenlive()
        build(s, args.service == "frei0r.fourpeel", project)
        s.begin("reading the saved project")
        plan = expected_frames(project)
        if plan is None:
            s.fail("the saved project does not hold the clips, mixes and composition made")
        frames, mixes, comps = plan
        for what, (_, _, props) in [("mix 1", mixes[0]), ("mix 2", mixes[1]), ("the composition", comps[0])]:
            if props.get("mlt_service") != args.service:
                s.fail(f"{what} was saved as {props.get('mlt_service')}, not {args.service}")
        if args.service == "frei0r.fourpeel" and mixes[1][2].get("reverse") != "1":
            s.fail("Reverse of the second mix was not ticked")
        s.begin("quitting Kdenlive")
        s.call("org.kde.kdenlive.MainWindow.exitApp")
        s.wait("Kdenlive did not quit", lambda: s.kdenlive.poll() is not None)
    finally:
        s.stop()
    gui = time.monotonic() - started

    # melt renders the saved project as it is (qtblend, Kdenlive's track
    # composite, needs a display, so one is started again). The session's
    # bus has gone with Kdenlive: melt's Qt is not sent looking for it.
    env = {k: v for k, v in env.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON")}
    s2 = Session(work)
    s2.env = env
    melt_args = ["-silent", project, "in=0", f"out={len(frames) - 1}", "-consumer",
                 f"avformat:{work}/out/%05d.png", "vcodec=png", "pix_fmt=rgb24", "real_time=-1"]
    try:
        s2.start_display()
        env["DISPLAY"] = s2.display
        # A render of this project takes seconds; PATIENCE is what a starved
        # machine may stretch that to before a run counts as stalled.
        run_melt(melt_args, os.path.join(work, "out"), env=env, log=os.path.join(work, "melt.log"), stall=PATIENCE)
    finally:
        s2.stop()
    written = len(os.listdir(os.path.join(work, "out")))
    if written != len(frames):
        print(f"melt wrote {written} of {len(frames)} frames", file=sys.stderr)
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
