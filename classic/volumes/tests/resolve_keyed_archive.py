"""Prints a keyed archive's root as JSON, read with plistlib alone: keyed
objects become {"$class": name, key: value...}, arrays and dictionaries plain."""
import json
import plistlib
import sys

with open(sys.argv[1], "rb") as f:
    archive = plistlib.load(f)
objects = archive["$objects"]


def resolve(node):
    if isinstance(node, plistlib.UID):
        if node.data == 0:
            return None
        node = objects[node.data]
    if isinstance(node, dict) and "$class" in node:
        name = objects[node["$class"].data]["$classname"]
        if name in ("NSArray", "NSMutableArray"):
            return [resolve(e) for e in node["NS.objects"]]
        if name in ("NSDictionary", "NSMutableDictionary"):
            return {resolve(k): resolve(v) for k, v in zip(node["NS.keys"], node["NS.objects"])}
        out = {"$class": name}
        for key, value in node.items():
            if key != "$class":
                out[key] = resolve(value)
        return out
    return node


print(json.dumps(resolve(archive["$top"]["root"])))
