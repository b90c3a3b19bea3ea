#!/usr/bin/python3
# Prints the accessibility tree of the program (its widgets and, through the
# web view, the page) as JSON, as a screen reader reaches it over AT-SPI:
# run with DISPLAY and DBUS_SESSION_BUS_ADDRESS of the program's session.
import json
import sys

import pyatspi

LIMIT = 5000  # nodes: a page is small here; never walk forever


def label_names(node):
    names = []
    try:
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(relation.getNTargets()):
                    names.append(relation.getTarget(i).name)
    except Exception:
        pass
    return names


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, min(text.characterCount, 2000))
    except Exception:
        return None


def walk(node, depth, out):
    if node is None or len(out) >= LIMIT:
        return
    try:
        states = node.getState()
        out.append({
            "role": node.getRoleName(),
            "name": node.name,
            "text": text_of(node),
            "labelledBy": label_names(node),
            "showing": states.contains(pyatspi.STATE_SHOWING),
            "depth": depth,
        })
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), depth + 1, out)
    except Exception as e:  # an object that went away while we read it
        out.append({"role": "error", "name": str(e), "depth": depth})


def main():
    wanted = sys.argv[1] if len(sys.argv) > 1 else "quorila"
    out = []
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and wanted in (app.name or "").lower():
            walk(app, 0, out)
    json.dump(out, sys.stdout)


main()
