#!/usr/bin/env python3
"""Reads the Linux launcher's window the way a screen reader does, over AT-SPI.

usage: screen_reader.py enable
         tells the accessibility bus that a screen reader runs, as one would
       screen_reader.py read WINDOW-ID INSTALL-ROOT LOG
         checks what the window shows to assistive technology, moves the
         highlight with keys and the pointer (xdotool on WINDOW-ID) and checks
         that the focus follows it and that an entry is one object wherever
         it is found; presses "Velsari", whose setup is missing, and reads
         its error box; presses "Orbalix", whose setup cannot run yet, reads
         its Retry box, presses "Quendra" under it, makes the setup runnable
         and retries; then, once Orbalix's setup has written its line to LOG
         (the path each setup was started as), presses "Quendra"
Every wait is bounded; the bound only stops a hang.
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

PATIENCE = 20  # seconds

# Roles as AT-SPI's constants, not their names: AT-SPI 2.56 calls a push
# button "button", where 2.46 said "push button".
EXPECTED = [
    (Atspi.Role.IMAGE, "Logotipo de Orbalix 2000"),
    (Atspi.Role.LABEL, "ORBALIX"),
    (Atspi.Role.LABEL, "Versión 1.0.0"),
    (Atspi.Role.LABEL, "Haga clic en el módulo que desea instalar"),
    (Atspi.Role.PUSH_BUTTON, "Orbalix"),
    (Atspi.Role.PUSH_BUTTON, "Quendra"),
    (Atspi.Role.PUSH_BUTTON, "Velsari"),
    (Atspi.Role.PUSH_BUTTON, "Solo Librerias"),
    (Atspi.Role.PUSH_BUTTON, "Salir"),
    (Atspi.Role.IMAGE, "Logotipo de Tarvendel"),
    (Atspi.Role.LABEL, "Tarvendel ® Orbalix 2000"),
    (Atspi.Role.LABEL, "Copyright © 2000 Tarvendel S.A."),
    (Atspi.Role.LABEL, "Todos los derechos reservados."),
]


def described(roles_and_names):
    return [(Atspi.role_get_name(role), name) for role, name in roles_and_names]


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


def same(one, other):
    """One AT-SPI object: the same application and object path."""
    return one is not None and other is not None and \
        (one.get_process_id(), one.path) == (other.get_process_id(), other.path)


def centre(obj):
    box = obj.get_extents(Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2


def box_window(title):
    for app in (Atspi.get_desktop(0).get_child_at_index(i) for i in range(Atspi.get_desktop(0).get_child_count())):
        for window in (app.get_child_at_index(j) for j in range(app.get_child_count()) if app):
            if window is not None and window.get_name() == title:
                return window
    return None


def shown_labels(root):
    """The texts of the labels showing under root, as a screen reader reads
    an alert's message: by their text, else their name."""
    found = []
    for child in children(root):
        if child is None:
            continue
        states = child.get_state_set()
        if child.get_role() in (Atspi.Role.LABEL, Atspi.Role.STATIC) and states.contains(Atspi.StateType.SHOWING):
            text = child.get_text_iface()
            found.append(text.get_text(0, -1) if text else child.get_name())
        found.extend(shown_labels(child))
    return found


def press(obj, what):
    actions = [obj.get_action_name(i) for i in range(obj.get_n_actions())]
    if not actions or actions[0].lower() != "press":
        fail("%s's actions are %s" % (what, actions))
    if not obj.do_action(0):
        fail("pressing %s failed" % what)


def available(entry):
    entry.clear_cache()
    states = entry.get_state_set()
    return states.contains(Atspi.StateType.ENABLED) and states.contains(Atspi.StateType.SENSITIVE)


def read_box(title, text, buttons):
    box = wait_for(lambda: box_window(title)) or fail('no box "%s" on the accessibility bus' % title)
    if box.get_role() not in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
        fail('the box "%s" is a %s' % (title, box.get_role_name()))
    if not wait_for(lambda: shown_labels(box) == [text]):
        fail('the box "%s" reads %s, not %r' % (title, shown_labels(box), text))
    unavailable = [name for name, entry in buttons.items() if available(entry)]
    if unavailable != []:
        fail('%s can be pressed while the box "%s" is open' % (unavailable, title))
    return box


def box_button(box, name):
    for child in children(box):
        if child is None:
            continue
        if child.get_role() == Atspi.Role.PUSH_BUTTON and child.get_name() == name:
            return child
        found = box_button(child, name)
        if found:
            return found
    return None


def answer(box, title, name):
    press(box_button(box, name) or fail('no "%s" in the box "%s"' % (name, title)), name)
    if not wait_for(lambda: box_window(title) is None):
        fail('the box "%s" did not close' % title)


def log_lines(log):
    try:
        with open(log, encoding="utf-8", errors="surrogateescape") as lines:
            return lines.read().splitlines()
    except FileNotFoundError:
        return []


def read(window_id, install_root, log):
    window = wait_for(launcher_window) or fail('no window "Instalación" on the accessibility bus')
    seen = [(child.get_role(), child.get_name()) for child in children(window)]
    if seen != EXPECTED:
        fail("the window's children are\n  %s\nnot\n  %s" % (described(seen), described(EXPECTED)))
    buttons = {child.get_name(): child for child in children(window) if child.get_role() == Atspi.Role.PUSH_BUTTON}

    # What a screen reader announces: the focus events, and the one focused button.
    announced = []
    sources = []

    def on_focus(event):
        if event.detail1 == 1:
            announced.append(event.source.get_name())
            sources.append(event.source)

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

    # One entry is one object, whether found in the tree, at its place (as
    # a screen reader's mouse review finds it) or by its focus event.
    for name, source in zip(announced, sources):
        x, y = centre(buttons[name])
        at_point = window.get_accessible_at_point(x, y, Atspi.CoordType.SCREEN)
        if not (same(source, buttons[name]) and same(at_point, buttons[name])):
            fail("%s is %s in the tree, %s at its place and %s by its focus event" %
                 (name, buttons[name].path, at_point and at_point.path, source.path))

    # An error box: its message is a label showing in it, read in full, and
    # the entries cannot be pressed while it is open.
    velsari = install_root + "\\Install\\Velsari20\\setup.exe"
    press(buttons["Velsari"], "Velsari")
    box = read_box("Error No. 53", "El archivo:[ " + velsari + " ] No esta en este directorio o No existe\n"
                   "Asegurese que el SETUP este en el directorio e intente de nuevo!", buttons)
    answer(box, "Error No. 53", "Aceptar")

    # Retry retries the entry whose box it is, whatever was pressed meanwhile.
    press(buttons["Orbalix"], "Orbalix")
    box = read_box("Error No. 70", "Se ha producido un error: \nPermiso denegado", buttons)
    # A choice made under the box would show as a further line in the log.
    press(buttons["Quendra"], "Quendra")
    orbalix = os.path.join(install_root, "Install", "Orbalix20", "setup.exe")
    os.chmod(orbalix, 0o755)
    answer(box, "Error No. 70", "Reintentar")
    if not wait_for(lambda: all(available(entry) for entry in buttons.values())):
        fail("the entries are unavailable after the box closed")
    # Two setups write their lines in the order they get the processor: the
    # next press waits for the Retry's setup.
    if not wait_for(lambda: log_lines(log) == [orbalix]):
        fail("setups started after Retry: %s, expected only %s" % (log_lines(log), orbalix))

    press(buttons["Quendra"], "Quendra")
    print("pressed Quendra")


def main():
    Atspi.init()
    if sys.argv[1:] == ["enable"]:
        enable()
    elif len(sys.argv) == 5 and sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        fail(__doc__)


main()
