#!/usr/bin/env python3
"""Property test of the tool details decoder against Python's json module.

Generates JSON-like texts (valid ones, and valid ones with a few characters
inserted, deleted or replaced), judges each with Python's json module made
strict (NaN and Infinity refused), and checks that the launcher's decoder,
run through the helper program named on the command line, accepts exactly
the texts that Python accepts and takes the same four fields from them.

Python's json sees Unicode text, not bytes, so the texts here are always
well-formed UTF-8, and it recurses, so the nesting stays shallow: ill-formed
UTF-8 and the depth limit are judged by the decoder's table of rules
(tool_details_test.cc), not here.

usage: decoder_property_test.py HELPER [COUNT] [SEED]
"""

import json
import random
import subprocess
import sys

FIELDS = ["title", "featureId", "version", "path"]

# Keys: the four in several letter cases and escaped forms, and others.
KEYS = [
    "title", "TITLE", "Title", "featureId", "FEATUREID", "featureid", "version",
    "VERSION", "path", "Path", "pat\\u0068", "\\u0054itle", "x", "", "titles",
    "pa th", "\\ud800path",
]
# Pieces of string contents: escapes, surrogate escapes alone and in pairs,
# non-ASCII text (none of which folds to an ASCII letter) and plain letters.
STRING_PIECES = [
    "a", "b c", " ", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t",
    "\\u0041", "\\u00e9", "\\u0000", "\\ud83d\\ude00", "\\ud800", "\\udc00",
    "\\uDBFF\\uDFFF", "\\ud83d", "\u00e9", "\u4e2d", "\U0001F600", "\u03a9",
    "\x7f", "%", "&",
]
NUMBERS = [
    "0", "-0", "1", "-12", "3.25", "1e400", "-1E-400", "2e+5", "0.000",
    "123456789012345678901234567890", "1.5e308",
]
WHITE = ["", "", " ", "\n", "\t ", "\r\n"]
# What mutations insert or replace with: the characters that the grammar
# gives a meaning to, and a few it does not.
MUTATION_CHARS = list('{}[],:"\\ 0123456789.eE+-tfnulraxN\t\n/\'') + ["\u00e9"]


def ws(rng):
    return rng.choice(WHITE)


def string(rng):
    return '"' + "".join(rng.choice(STRING_PIECES) for _ in range(rng.randint(0, 4))) + '"'


def value(rng, depth):
    roll = rng.random()
    if depth < 4 and roll < 0.15:
        items = [value(rng, depth + 1) for _ in range(rng.randint(0, 3))]
        return "[" + ws(rng) + ("," + ws(rng)).join(items) + ws(rng) + "]"
    if depth < 4 and roll < 0.25:
        return obj(rng, depth + 1)
    if roll < 0.6:
        return string(rng)
    if roll < 0.8:
        return rng.choice(NUMBERS)
    return rng.choice(["true", "false", "null"])


def obj(rng, depth):
    members = []
    for _ in range(rng.randint(0, 5)):
        members.append(ws(rng) + '"' + rng.choice(KEYS) + '"' + ws(rng) + ":" + ws(rng) +
                       value(rng, depth) + ws(rng))
    return "{" + ",".join(members) + ws(rng) + "}"


def text(rng):
    roll = rng.random()
    if roll < 0.85:
        top = obj(rng, 1)
    elif roll < 0.9:
        top = "null"
    else:
        top = value(rng, 1)
    return ws(rng) + top + ws(rng)


def mutate(rng, t):
    chars = list(t)
    for _ in range(rng.randint(1, 3)):
        at = rng.randint(0, len(chars))
        op = rng.random()
        if op < 0.4 or not chars:
            chars.insert(at, rng.choice(MUTATION_CHARS))
        elif op < 0.7:
            del chars[min(at, len(chars) - 1)]
        else:
            chars[min(at, len(chars) - 1)] = rng.choice(MUTATION_CHARS)
    return "".join(chars)


class Members(list):
    """The members of an object, in order, duplicates kept."""


def refuse_constant(name):
    raise ValueError("not JSON: " + name)


def utf8(s):
    """The UTF-8 of a decoded string, each lone surrogate as U+FFFD."""
    return "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in s).encode("utf-8")


def expected(t):
    """What the decoder must give for a text: None to fail, or the four fields."""
    try:
        top = json.loads(t, object_pairs_hook=Members, parse_constant=refuse_constant)
    except ValueError:  # JSONDecodeError included
        return None
    fields = {name: b"" for name in FIELDS}
    if top is None:
        return fields
    if not isinstance(top, Members):
        return None
    for key, val in top:
        key = utf8(key).decode("utf-8")
        name = next((f for f in FIELDS if key == f), None)
        if name is None:
            # The keys here fold to ASCII only when they are ASCII.
            name = next((f for f in FIELDS if key.lower() == f.lower()), None)
        if name is None or val is None:
            continue
        if not isinstance(val, str):
            return None
        fields[name] = utf8(val)
    return fields


def main():
    helper = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20240611
    rng = random.Random(seed)
    texts = []
    for i in range(count):
        t = text(rng)
        texts.append(t if i % 2 == 0 else mutate(rng, t))
    data = [t.encode("utf-8") for t in texts]
    run = subprocess.run([helper], input="".join(d.hex() + "\n" for d in data).encode(),
                         capture_output=True, check=True)
    answers = run.stdout.decode().splitlines()
    if len(answers) != len(texts):
        print(f"the helper answered {len(answers)} of {len(texts)} texts")
        return 1
    failures = 0
    accepted = 0
    for t, answer in zip(texts, answers):
        want = expected(t)
        if want is None:
            want_line = "error"
        else:
            accepted += 1
            want_line = "ok " + ",".join(want[f].hex() for f in FIELDS)
        if answer != want_line:
            failures += 1
            if failures <= 10:
                print(f"text {t!r}:\n  Python's json: {want_line}\n  decoder:       {answer}")
    print(f"{len(texts)} texts (seed {seed}): {accepted} accepted, "
          f"{len(texts) - accepted} refused, {failures} disagreements")
    # A generator that only made one kind of text would prove little.
    if accepted < len(texts) // 10 or accepted > len(texts) * 9 // 10:
        print("the generated texts are too one-sided")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
