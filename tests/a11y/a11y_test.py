#!/usr/bin/python3
"""The window and the demo's panel as a screen reader meets them: through
the AT-SPI accessibility bus, with pyatspi, on a display and a session bus
of the test's own (run_a11y.sh makes the bus; this starts the display).

    a11y_test.py SUBJECT TEST     runs one test against the program SUBJECT
    a11y_test.py SUBJECT --dump FILE
                                  writes the accessible tree as text
    a11y_test.py --list           names the tests
"""

import json
import os
import random
import select
import subprocess
import sys
import tempfile
import time

import dbus
import pyatspi
from gi.repository import GLib

C5_NAME = "Служебный флаг в EEPROM серийного номера"
HIDDEN_CAPTIONS = ["Стереть чип", "Сереть биты опций", "Запись номера",
                   "Установить биты записи", "Button6"]
SERVICE_COMMANDS = ["28", "65", "77", "75", "serialReads"]
WAIT = 30  # seconds for anything the program does
ACCESSIBLE = "org.a11y.atspi.Accessible"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(predicate, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


# ---- Reading the tree, always afresh: the client's cache follows the
# program only through events, which nobody here waits for.

def fresh(acc):
    acc.clear_cache()
    return acc


def children(acc):
    fresh(acc)
    return [c for c in (acc.getChildAtIndex(i) for i in range(acc.childCount)) if c is not None]


def descendants(acc):
    for child in children(acc):
        yield child
        yield from descendants(child)


def role(acc):
    return fresh(acc).getRoleName()


def states(acc):
    return {pyatspi.stateToString(s) for s in fresh(acc).getState().getStates()}


def actions(acc):
    try:
        action = fresh(acc).queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def do_action(acc, name):
    action = fresh(acc).queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check(name in names, "%s %r has no action %s (only %s)" % (role(acc), acc.name, name, names))
    action.doAction(names.index(name))


def related(acc, relation):
    targets = []
    for rel in fresh(acc).getRelationSet():
        if rel.getRelationType() == relation:
            targets += [rel.getTarget(i) for i in range(rel.getNTargets())]
    return targets


def value(acc):
    v = fresh(acc).queryValue()
    return v.currentValue, v.minimumValue, v.maximumValue


def describe(acc, depth=0):
    """One line an object: role, name, actions, relations, value, states."""
    line = "  " * depth + "[%s] %r" % (role(acc), acc.name)
    acts = actions(acc)
    if acts:
        line += " actions=" + ",".join(acts)
    for relation, label in ((pyatspi.RELATION_LABELLED_BY, "labelled-by"),
                            (pyatspi.RELATION_LABEL_FOR, "label-for")):
        targets = related(acc, relation)
        if targets:
            line += " %s=%s" % (label, ",".join(repr(t.name) for t in targets))
    try:
        current, low, high = value(acc)
        line += " value=%g (%g..%g)" % (current, low, high)
    except NotImplementedError:
        pass
    shown = sorted(states(acc) & {"showing", "enabled", "focusable", "checked", "focused"})
    line += " {" + ",".join(shown) + "}"
    lines = [line]
    for child in children(acc):
        lines += describe(child, depth + 1)
    return lines


# ---- The program under test

class Subject:
    def __init__(self, program):
        self.program = program
        self.xvfb = None
        self.auth = None
        self.process = None
        self.ended_with = None

    def __enter__(self):
        for attempt in range(3):
            try:
                return self.start()
            except Failure:
                # Another X server took the display from under this one.
                self.__exit__()
                if attempt == 2 or self.ended_with is None:
                    raise
        return self

    def start(self):
        self.ended_with = None
        self.start_display()

        # The program joins the accessibility bus only once it exists.
        session = dbus.SessionBus()
        self.a11y_address = str(session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
            dbus_interface="org.a11y.Bus"))

        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.process = subprocess.Popen([self.program], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        name = os.path.basename(self.program)
        desktop = pyatspi.Registry.getDesktop(0)

        def app():
            self.ended_with = self.process.poll()
            check(self.ended_with is None, "the program ended")
            for candidate in children(desktop):
                if candidate.name == name:
                    return candidate
            return None
        self.app = wait_for(app, "the program on the accessibility bus")
        self.window = wait_for(lambda: self.top("Прошивка версии"), "the window")
        self.panel = wait_for(lambda: self.top("Панель устройства"), "the panel")
        # Once the device has been identified.
        self.b1 = wait_for(lambda: self.find(self.window, "push button", "Обновление прошивки"),
                           "the update button")
        wait_for(lambda: "enabled" in states(self.b1), "the update button enabled")
        return self

    def start_display(self):
        """An X server of this test's own, on a display it alone may use:
        another server that took the same number where this one does not
        see it (in another mount namespace) refuses the cookie, and the
        next number is tried."""
        self.auth = tempfile.NamedTemporaryFile(prefix="zk-a11y-xauth.", delete=False)
        self.auth.close()
        os.environ["XAUTHORITY"] = self.auth.name
        cookie = os.urandom(16).hex()
        rng = random.Random()
        for _ in range(5):
            display = ":%d" % rng.randrange(200, 30000)
            # A size of its own tells this server from any other.
            size = "%dx%d" % (1400 + rng.randrange(100), 800 + rng.randrange(100))
            subprocess.run(["xauth", "-q", "-f", self.auth.name, "add", display, ".", cookie],
                           check=True)
            self.xvfb = subprocess.Popen(
                ["Xvfb", display, "-auth", self.auth.name, "-screen", "0", size + "x24",
                 "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while self.xvfb.poll() is None and time.monotonic() < deadline:
                probe = subprocess.run(["xdpyinfo", "-display", display], text=True,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                if probe.returncode == 0 and (size + " pixels") in probe.stdout:
                    os.environ["DISPLAY"] = display
                    return
                time.sleep(0.1)
            self.xvfb.terminate()
            self.xvfb.wait()
            self.xvfb = None
        raise Failure("no X display of the test's own")

    def __exit__(self, *exc):
        if self.process:
            try:
                self.process.stdin.close()
                self.process.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        if self.auth:
            os.unlink(self.auth.name)
        self.process = self.xvfb = self.auth = None
        return False

    def top(self, prefix):
        for window in children(self.app):
            if window.name.startswith(prefix):
                return window
        return None

    @staticmethod
    def find(root, role_name, name=None, prefix=None):
        for acc in descendants(root):
            if role(acc) != role_name:
                continue
            if (name is None or acc.name == name) and (prefix is None or acc.name.startswith(prefix)):
                return acc
        return None

    def device(self):
        """What the simulated device has received and holds."""
        self.process.stdin.write("state\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], WAIT)
        check(ready, "the program did not answer")
        return json.loads(self.process.stdout.readline())

    def log(self):
        log = self.find(self.window, "list", "Журнал событий")
        check(log is not None, "no list named Журнал событий")
        return [item.name for item in children(log)]

    def bus_name(self):
        bus = dbus.bus.BusConnection(self.a11y_address)
        registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                  introspect=False)
        for name, path in registry.GetChildren(dbus_interface=ACCESSIBLE):
            app = bus.get_object(name, path, introspect=False)
            if app.Get(ACCESSIBLE, "Name", dbus_interface=dbus.PROPERTIES_IFACE) == \
                    os.path.basename(self.program):
                return bus, str(name)
        raise Failure("the program is not on the registry")


def window_controls(subject):
    """The window's objects that a user works with, by role and name."""
    return [(role(acc), acc.name) for acc in descendants(subject.window)]


# ---- The tests

def HiddenControlsAreNotInTheTree(s):
    seen = window_controls(s) + [(role(a), a.name) for a in descendants(s.panel)]
    for caption in HIDDEN_CAPTIONS:
        check(all(name != caption for _, name in seen), "%r is in the tree" % caption)
    # Everything in the window is on it, except C5 below its client area.
    for acc in descendants(s.window):
        if acc.name != C5_NAME and role(acc) != "list item":
            check("showing" in states(acc), "%s %r is not showing" % (role(acc), acc.name))
    buttons = sorted(a.name for a in descendants(s.window) if role(a) == "push button")
    check(buttons == ["Обновление прошивки", "Очистка экрана"], "buttons: %s" % buttons)


def NoActionReachesAHiddenControl(s):
    window_path = fresh(s.window).path
    in_tree = {window_path}
    before = s.device()

    # Every action of every object in the window, but the update's.
    def act(acc):
        in_tree.add(acc.path)
        for name in actions(acc):
            if acc.path != s.b1.path:
                do_action(acc, name)
        for child in children(acc):
            act(child)
    act(s.window)
    pump()

    # Then whatever answers below the window without being in its tree,
    # found by its object path as any client could guess it.
    bus, name = s.bus_name()
    ids = [int(p.rsplit("/", 1)[1]) for p in in_tree if p.rsplit("/", 1)[1].isdigit()]
    found = []
    for number in range(min(ids) - 64, max(ids) + 512):
        path = "/org/a11y/atspi/accessible/%d" % number
        if path in in_tree:
            continue
        obj = bus.get_object(name, path, introspect=False)
        try:
            parent = obj.Get(ACCESSIBLE, "Parent", dbus_interface=dbus.PROPERTIES_IFACE)
        except dbus.DBusException:
            continue
        if str(parent[1]) != window_path:
            continue
        acts = obj.GetActions(dbus_interface="org.a11y.atspi.Action")
        found.append((path, str(obj.Get(ACCESSIBLE, "Name", dbus_interface=dbus.PROPERTIES_IFACE)),
                      [str(a[0]) for a in acts]))
        for index in range(len(acts)):
            obj.DoAction(dbus.Int32(index), dbus_interface="org.a11y.atspi.Action")
    # A poll or two later, for a serial read the write-number button asks.
    time.sleep(1.2)
    pump()
    device = s.device()
    for command in SERVICE_COMMANDS:
        check(device[command] == before[command],
              "service command %s reached the device: %s, before %s" % (command, device, before))
    check(device["erase"] == 0 and device["state"] == 1, "the device was touched: %s" % device)
    check(device["serial252"] == 0x33, "C5's toggle did not write its flag: %s" % device)
    check(len(found) >= 5, "the hidden controls were not found by path: %s" % found)
    for path, label, acts in found:
        check(not label and not acts, "%s offers %r %s" % (path, label, acts))


def VisibleControlsActAsAClickDoes(s):
    c5 = s.find(s.window, "check box", C5_NAME)
    do_action(c5, "Toggle")
    wait_for(lambda: s.device()["serial252"] == 0x33, "C5's flag in the serial EEPROM")
    do_action(c5, "Toggle")
    wait_for(lambda: s.device()["serial252"] == 0x00, "C5's flag cleared")

    status = s.find(s.window, "label", prefix="Состояние")
    shown = status.name
    do_action(s.b1, "Press")
    wait_for(lambda: "Прошивка успешно" in s.log(), "the update's success in the log")
    device = s.device()
    check(device["erase"] == 1 and device["blocks"] == 6656 and device["flashIsImage"] == 1
          and device["state"] == 1, "the update did not run as a click's: %s" % device)

    # The log's lines are read, not used.
    for line in children(s.find(s.window, "list", "Журнал событий")):
        check(actions(line) == [], "the log's line %r offers %s" % (line.name, actions(line)))

    clear = s.find(s.window, "push button", "Очистка экрана")
    shown = fresh(status).name
    do_action(clear, "Press")
    wait_for(lambda: s.log() == [], "the log cleared")
    check(fresh(status).name == shown, "the status changed with the log: %r" % status.name)

    # The progress bar is no control: its steps change nothing.
    bar = s.find(s.window, "progress bar")
    before = value(bar)
    for name in actions(bar):
        do_action(bar, name)
    pump()
    check(value(bar) == before, "the progress moved: %s -> %s" % (before, value(bar)))


def ControlsAreNamedAndCaptionsLabelTheirFields(s):
    for acc in descendants(s.window):
        if role(acc) not in ("frame", "filler", "panel"):
            check(acc.name, "a nameless %s" % role(acc))
    battery = s.find(s.window, "label", prefix="Батарейка: ")
    check(battery is not None and battery.name.endswith("мВ"), "no battery readout")
    expected = [
        ("push button", "Обновление прошивки"),
        ("progress bar", "Ход обновления"),
        ("label", "Состояние: Текущая версия прошивки F1.26"),
        ("label", "Серийный номер"),
        ("text", "Серийный номер"),
        ("label", "Батарейка"),
        ("label", battery.name),
        ("list", "Журнал событий"),
        ("push button", "Очистка экрана"),
        ("check box", C5_NAME),
    ]
    seen = window_controls(s)
    for control in expected:
        check(control in seen, "no %s %r in %s" % (control + (seen,)))

    for field_role, field, caption in (("text", "Серийный номер", "Серийный номер"),
                                       ("label", battery.name, "Батарейка")):
        acc = s.find(s.window, field_role, field)
        labels = [(role(t), t.name) for t in related(acc, pyatspi.RELATION_LABELLED_BY)]
        check(labels == [("label", caption)], "%r is labelled by %s" % (field, labels))
        label = s.find(s.window, "label", caption)
        targets = [(role(t), t.name) for t in related(label, pyatspi.RELATION_LABEL_FOR)]
        check(targets == [(field_role, field)], "%r labels %s" % (caption, targets))


def ProgressIsToldInPercent(s):
    bar = s.find(s.window, "progress bar", "Ход обновления")
    check(value(bar) == (0, 0, 100), "before the update: %s" % (value(bar),))
    # A screen reader speaks the progress as it hears of it: of every
    # percent, not only of those it happens to read.
    heard = []
    kind = "object:property-change:accessible-value"

    def on_value(event):
        # Only the bar has a value in the window. No calls back into the
        # program here: each would wait for a slice of the update.
        # The percent when the first notice arrives: the program learns
        # of a new listener through the registry, a little later.
        heard.append(value(bar)[0] if not heard else None)
    pyatspi.Registry.registerEventListener(on_value, kind)
    time.sleep(0.5)
    pump()
    do_action(s.b1, "Press")
    seen = []

    def done():
        current, low, high = value(bar)
        check((low, high) == (0, 100), "range %s..%s" % (low, high))
        seen.append(current)
        return "Прошивка успешно" in s.log()
    wait_for(done, "the update's end")
    check(all(v == int(v) and 0 <= v <= 100 for v in seen), "not whole percents: %s" % seen)
    check(seen == sorted(seen), "the progress went back: %s" % seen)
    check(any(0 < v < 100 for v in seen), "no step between the ends: %s" % seen)
    check(value(bar)[0] == 100, "after the update: %s" % (value(bar),))
    # One a percent from the first heard on, less a few read late.
    try:
        wait_for(lambda: heard and len(heard) >= 100 - heard[0] - 3, "a notice of every percent", 5)
    except Failure:
        raise Failure("%d notices of the progress heard from %s %%, not one a percent"
                      % (len(heard), heard[0] if heard else "-"))
    pyatspi.Registry.deregisterEventListener(on_value, kind)


def PanelRowsNameTheirBoxesAndButtons(s):
    rows = [("Ответы „занят“", "Ответы «занят»", "задать"),
            ("Неудачные чтения", "Неудачные чтения", "задать"),
            ("Неудачные отправки", "Неудачные отправки", "задать"),
            ("Искажённое эхо записи", "Искажённое эхо записи", "задать"),
            ("Неверная сумма блока", "Неверная сумма блока", "задать"),
            ("Сбой очистки", "Сбой очистки", "задать"),
            ("Входной отчёт через N передач", "Входной отчёт через N передач", "отправить"),
            ("Исчезнуть через N передач", "Исчезнуть через N передач", "задать")]
    faults = s.find(s.panel, "panel", "Сбои")
    boxes = [a.name for a in children(faults) if role(a) == "spin button"]
    check(boxes == [row + ": количество" for row, _, _ in rows], "boxes: %s" % boxes)
    buttons = [a.name for a in children(faults) if role(a) == "push button"]
    check(buttons == [row + ": " + verb for row, _, verb in rows] + ["Снять все сбои"],
          "buttons: %s" % buttons)
    # What is left of each fault is told with its row, empty or not.
    for row, _, _ in rows:
        check(s.find(faults, "label", prefix=row) is not None, "no readout of %r" % row)
    left = s.find(faults, "label", "Ответы „занят“")
    check(left is not None, "the busy row's readout is not named after it")
    # Kept for the update, where no poll uses it up.
    do_action(s.find(faults, "check box", prefix="К обновлению"), "Toggle")
    do_action(s.find(faults, "push button", "Ответы „занят“: задать"), "Press")
    wait_for(lambda: fresh(left).name == "Ответы „занят“: к обновлению: 1",
             "the busy row's readout armed")
    labels = [a.name for a in children(faults) if role(a) == "label"]
    check("Сбои" not in labels, "a label named after the group: %s" % labels)
    for row, caption, _ in rows:
        box = s.find(faults, "spin button", row + ": количество")
        labels = [t.name for t in related(box, pyatspi.RELATION_LABELLED_BY)]
        check(caption in labels, "%r is labelled by %s" % (box.name, labels))
    for caption in ("Сырое значение батареи", "Версия прошивки", "EEPROM[254]",
                    "Длительность передачи"):
        label = s.find(s.panel, "label", caption)
        check(label is not None and related(label, pyatspi.RELATION_LABEL_FOR),
              "%r labels nothing" % caption)


TESTS = [HiddenControlsAreNotInTheTree, NoActionReachesAHiddenControl,
         VisibleControlsActAsAClickDoes, ControlsAreNamedAndCaptionsLabelTheirFields,
         ProgressIsToldInPercent, PanelRowsNameTheirBoxesAndButtons]


def main(argv):
    if argv[1:] == ["--list"]:
        print("\n".join(t.__name__ for t in TESTS))
        return 0
    program, what = argv[1], argv[2]
    with Subject(program) as subject:
        if what == "--dump":
            with open(argv[3], "w", encoding="utf-8") as out:
                out.write("\n".join(describe(subject.app)) + "\n")
            print("saved " + argv[3])
            return 0
        test = {t.__name__: t for t in TESTS}[what]
        try:
            test(subject)
        except Failure as failure:
            print("FAILED %s: %s" % (what, failure))
            return 1
    print("PASSED " + what)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
