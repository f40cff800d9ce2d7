# The accessibility tree of the programs on one X display, as assistive technology reads it:
# GTK's widgets and WebKit's page alike. One JSON request per line on standard input, one JSON
# answer per line on standard output; accessibility.mjs is the other end.
#
# A request is {"op": OP, "query": QUERY, ...}; OP is "count", "text" (of the first match), "act"
# (its "action", else its first), "focus", "fill" (replace its text with "text") or "insert"
# ("text" at "position"). QUERY: {"window", "role", "name", "text", "exact", "states"}: "window"
# is the title of the top-level window to search (all windows without it), "role" the AT-SPI role
# name ("push button", "menu item", "combo box", "text", ...), "name" the accessible name, "text"
# the element's text; a string matches whole when "exact", as a case-insensitive substring
# otherwise; {"source", "flags"} is a regular expression. "states" lists states the element must
# be in ("focused", "checked", ...). Only elements shown on the screen match.
import json
import re
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def matcher(wanted, exact):
    if wanted is None:
        return lambda value: True
    if isinstance(wanted, dict):
        flags = re.IGNORECASE if "i" in wanted.get("flags", "") else 0
        pattern = re.compile(wanted["source"], flags)
        return lambda value: pattern.search(value) is not None
    if exact:
        return lambda value: value == wanted
    return lambda value: wanted.lower() in value.lower()


def text_of(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) if "Text" in node.get_interfaces() else ""


def shown(node, wanted):
    states = node.get_state_set()
    return all(states.contains(state) for state in (Atspi.StateType.SHOWING, Atspi.StateType.VISIBLE, *wanted))


def children(node):
    try:
        return [child for child in (node.get_child_at_index(index) for index in range(node.get_child_count())) if child is not None]
    except GLib.Error:
        return []  # gone while we looked: nothing of it matches


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def windows(query):
    desktop = Atspi.get_desktop(0)
    # Read afresh: programs and their trees may have changed since the last request.
    desktop.clear_cache()
    for app in children(desktop):
        for window in children(app):
            try:
                if query.get("window") in (None, window.get_name()):
                    yield window
            except GLib.Error:
                pass  # closed while we looked


def find(query):
    """The shown elements matching `query`, in tree order."""
    exact = query.get("exact", False)
    role, name, text = (matcher(query.get(key), exact) for key in ("role", "name", "text"))
    states = [getattr(Atspi.StateType, state.upper()) for state in query.get("states", [])]
    found = []
    for window in windows(query):
        for node in walk(window):
            try:
                if (
                    role(node.get_role_name())
                    and name(node.get_name())
                    and (query.get("text") is None or text(text_of(node)))
                    and shown(node, states)
                ):
                    found.append(node)
            except GLib.Error:
                pass  # gone while we looked
    return found


def act(node, request):
    wanted = request.get("action")
    count = Atspi.Action.get_n_actions(node) if "Action" in node.get_interfaces() else 0
    for index in range(count):
        if wanted is None or Atspi.Action.get_action_name(node, index) == wanted:
            if not Atspi.Action.do_action(node, index):
                raise RuntimeError(f"{node.get_role_name()} {node.get_name()!r} refused {wanted or 'its action'}")
            return True
    raise LookupError(f"{node.get_role_name()} {node.get_name()!r} has no action {wanted or 'at all'}")


def answer(request):
    nodes = find(request["query"])
    op = request["op"]
    if op == "count":
        return len(nodes)
    if op == "text":
        return [text_of(nodes[0])] if nodes else None
    # The remaining operations act on the first match once there is one, and say whether they did.
    if not nodes:
        return False
    if op == "act":
        return act(nodes[0], request)
    if op == "focus":
        if not Atspi.Component.grab_focus(nodes[0]):
            raise RuntimeError(f"{nodes[0].get_role_name()} {nodes[0].get_name()!r} refused the focus")
        return True
    if op in ("fill", "insert"):
        node, text = nodes[0], request["text"]
        if op == "fill":
            done = Atspi.EditableText.set_text_contents(node, text)
        else:
            done = Atspi.EditableText.insert_text(node, request["position"], text, len(text.encode()))
        if not done:
            raise RuntimeError(f"{node.get_role_name()} {node.get_name()!r} refused the text")
        return True
    raise ValueError(f"unknown operation {op}")


def main():
    context = GLib.MainContext.default()
    for line in sys.stdin:
        while context.iteration(False):
            pass  # the bus's pending signals, so vanished elements are known as such
        try:
            reply = {"value": answer(json.loads(line))}
        except Exception as error:  # noqa: BLE001 - every failure goes back to the test
            reply = {"error": f"{type(error).__name__}: {error}"}
        print(json.dumps(reply), flush=True)


if __name__ == "__main__":
    main()
