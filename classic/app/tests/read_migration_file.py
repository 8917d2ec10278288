"""Reads a keyed archive as the File Provider client's reader would, with the
standard library only, and prints the root object as JSON: keyed objects as
{"$class": name, ...fields}, dictionaries as objects, arrays as lists."""
import json
import plistlib
import sys


def resolve(objects, node, depth=0):
    if depth > 32:
        raise ValueError("too deep")
    if isinstance(node, plistlib.UID):
        node = objects[node.data]
        if node == "$null":
            return None
    if isinstance(node, dict) and "$class" in node:
        name = objects[node["$class"].data]["$classname"]
        if name in ("NSDictionary", "NSMutableDictionary"):
            keys = [resolve(objects, key, depth + 1) for key in node["NS.keys"]]
            values = [resolve(objects, value, depth + 1) for value in node["NS.objects"]]
            return {"$class": name, "entries": dict(zip(keys, values))}
        if name in ("NSArray", "NSMutableArray"):
            return {"$class": name, "elements": [resolve(objects, value, depth + 1) for value in node["NS.objects"]]}
        fields = {key: resolve(objects, value, depth + 1) for key, value in node.items() if key != "$class"}
        fields["$class"] = name
        return fields
    if isinstance(node, bytes):
        return {"bytes": len(node)}
    return node


with open(sys.argv[1], "rb") as archive:
    plist = plistlib.load(archive, fmt=plistlib.FMT_BINARY)
assert plist["$archiver"] == "NSKeyedArchiver" and plist["$version"] == 100000
print(json.dumps(resolve(plist["$objects"], plist["$top"]["root"])))
