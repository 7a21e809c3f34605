#!/usr/bin/env python3
"""Reads the Linux launcher's window the way a screen reader does, over AT-SPI.

usage: screen_reader.py enable
         tells the accessibility bus that a screen reader runs, as one would
       screen_reader.py read WINDOW-ID
         checks what the window shows to assistive technology, moves the
         highlight with keys and the pointer (xdotool on WINDOW-ID) and checks
         that the focus follows it, then presses "Quendra"
Every wait is bounded; the bound only stops a hang.
"""
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

PATIENCE = 20  # seconds

EXPECTED = [
    ("image", "Logotipo de Orbalix 2000"),
    ("label", "ORBALIX"),
    ("label", "Versión 1.0.0"),
    ("label", "Haga clic en el módulo que desea instalar"),
    ("push button", "Orbalix"),
    ("push button", "Quendra"),
    ("push button", "Velsari"),
    ("push button", "Solo Librerias"),
    ("push button", "Salir"),
    ("image", "Logotipo de Tarvendel"),
    ("label", "Tarvendel ® Orbalix 2000"),
    ("label", "Copyright © 2000 Tarvendel S.A."),
    ("label", "Todos los derechos reservados."),
]


def fail(message):
    print("FAIL (screen reader): " + message, file=sys.stderr)
    sys.exit(1)


def enable():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for name in ("IsEnabled", "ScreenReaderEnabled"):
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", name, GLib.Variant("b", True))), None,
                      Gio.DBusCallFlags.NONE, -1, None)


def wait_for(condition):
    deadline = time.monotonic() + PATIENCE
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        found = condition()
        if found:
            return found
        time.sleep(0.05)
    return None


def launcher_window():
    desktop = Atspi.get_desktop(0)
    for app in (desktop.get_child_at_index(i) for i in range(desktop.get_child_count())):
        for window in (app.get_child_at_index(j) for j in range(app.get_child_count()) if app):
            if window is not None and window.get_name() == "Instalación":
                return window
    return None


def children(window):
    return [window.get_child_at_index(i) for i in range(window.get_child_count())]


def read(window_id):
    window = wait_for(launcher_window) or fail('no window "Instalación" on the accessibility bus')
    seen = [(child.get_role_name(), child.get_name()) for child in children(window)]
    if seen != EXPECTED:
        fail("the window's children are\n  %s\nnot\n  %s" % (seen, EXPECTED))
    buttons = {child.get_name(): child for child in children(window) if child.get_role_name() == "push button"}

    # What a screen reader announces: the focus events, and the one focused button.
    announced = []

    def on_focus(event):
        if event.detail1 == 1:
            announced.append(event.source.get_name())

    listener = Atspi.EventListener.new(on_focus)
    listener.register("object:state-changed:focused")

    def focused():
        names = [name for name, button in buttons.items()
                 if button.get_state_set().contains(Atspi.StateType.FOCUSED)]
        return names

    def expect_announced(steps):
        if not wait_for(lambda: announced == steps and focused() == [steps[-1]]):
            fail("announced %s with %s focused, expected %s" % (announced, focused(), steps))

    if focused():
        fail("%s has the focus before anything is highlighted" % focused())
    subprocess.run(["xdotool", "key", "--delay", "50", "Down", "Down", "Down"], check=True)
    expect_announced(["Orbalix", "Quendra", "Velsari"])
    # The pointer over "Salir" moves the same focus.
    subprocess.run(["xdotool", "mousemove", "--window", window_id, "138", str(128 + 26 * 4 + 9)], check=True)
    expect_announced(["Orbalix", "Quendra", "Velsari", "Salir"])

    quendra = buttons["Quendra"]
    actions = [quendra.get_action_name(i) for i in range(quendra.get_n_actions())]
    if not actions or actions[0].lower() != "press":
        fail("Quendra's actions are %s" % actions)
    if not quendra.do_action(0):
        fail("pressing Quendra failed")
    print("pressed Quendra")


def main():
    Atspi.init()
    if sys.argv[1:] == ["enable"]:
        enable()
    elif len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        fail(__doc__)


main()
