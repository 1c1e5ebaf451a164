#!/usr/bin/env python3
"""Reads a torrent file with a bdecoder of its own and prints what it holds,
one "key.subkey.index=value" line per value (byte strings as hex, names and
paths as text), so the tests check our writer against a reader that shares
no code with it."""
import sys


def decode(data, i=0):
    c = data[i:i + 1]
    if c == b"i":
        end = data.index(b"e", i)
        return int(data[i + 1:end]), end + 1
    if c in (b"l", b"d"):
        i += 1
        items = []
        while data[i:i + 1] != b"e":
            v, i = decode(data, i)
            items.append(v)
        if c == b"l":
            return items, i + 1
        keys = items[0::2]
        if keys != sorted(keys):
            raise ValueError("keys out of order")
        return dict(zip(keys, items[1::2])), i + 1
    colon = data.index(b":", i)
    n = int(data[i:colon])
    return data[colon + 1:colon + 1 + n], colon + 1 + n


TEXT_KEYS = (b"name", b"path", b"announce", b"comment", b"created by", b"user-agent")


def flatten(v, prefix, key, out):
    if isinstance(v, dict):
        for k, x in v.items():
            flatten(x, prefix + k.decode("latin-1") + ".", k, out)
    elif isinstance(v, list):
        for n, x in enumerate(v):
            flatten(x, prefix + str(n) + ".", key, out)
    elif isinstance(v, bytes):
        out.append(prefix[:-1] + "=" + (v.decode("latin-1") if key in TEXT_KEYS else v.hex()))
    else:
        out.append(prefix[:-1] + "=" + str(v))


data = open(sys.argv[1], "rb").read()
value, end = decode(data)
if end != len(data):
    raise SystemExit("trailing bytes")
lines = []
flatten(value, "", b"", lines)
print("\n".join(lines))
