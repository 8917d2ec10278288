"""Reads a keyed archive with the standard library, as an outside reader would,
and prints its structure as JSON (UIDs as {"UID": n}, data as Base64)."""
import base64
import json
import plistlib
import sys


def plain(node):
    if isinstance(node, plistlib.UID):
        return {"UID": node.data}
    if isinstance(node, dict):
        return {key: plain(value) for key, value in node.items()}
    if isinstance(node, list):
        return [plain(value) for value in node]
    if isinstance(node, bytes):
        return {"data": base64.b64encode(node).decode()}
    if isinstance(node, bool):
        return {"bool": node}
    return node


with open(sys.argv[1], "rb") as archive:
    root = plistlib.load(archive, fmt=plistlib.FMT_BINARY)
json.dump(plain(root), sys.stdout)
