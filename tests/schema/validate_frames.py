#!/usr/bin/env python3
"""Checks recorded conversations with zv-remote-input against docs/protocol.schema.json.

    validate_frames.py <schema> <record dir> [<zv-remote-input> <cases.json> [<protocol.md>]]

The record directory holds, per child the end-to-end harness started (ZV_FRAME_RECORD), its
arguments (.args), every byte written to its standard input (.in) and read from its standard
output (.out). For each server-mode conversation:

- every frame the helper wrote is a whole frame and valid against #/$defs/outbound, with its
  members in the documented order and every double written with a fractional part;
- the requests are read in order up to the first one the schema refuses (or an over-long or
  cut frame): the helper must answer that one, and only that one, with its final frame, an
  error with code protocol_error. So the schema is neither stricter nor looser than the helper
  on what the tests send.

With a helper and a case file it also sends each case to a fresh helper and applies the same
rule, so edge cases the tests do not send are covered too. With the protocol document, every
example in it ("→ " request, "← " reply lines) must be valid as well.
"""
import concurrent.futures
import decimal
import json
import os
import struct
import subprocess
import sys

import jsonschema

LIMIT = 1048576
DIAGNOSTIC_MODES = {"-h", "--help", "--info", "--selftest", "--selftest-lock"}
DOUBLE_MEMBERS = {"left", "top", "width", "height", "scale"}


class Refused(Exception):
    pass


def no_duplicates(pairs):
    seen = {}
    for name, value in pairs:
        if name in seen:
            raise Refused(f"duplicate member {name!r}")
        seen[name] = value
    return seen


def refuse_constant(name):
    raise Refused(f"{name} is not JSON")


def check_text(value):
    # Lone surrogate escapes are not text; the helper refuses them.
    if isinstance(value, str):
        value.encode("utf-8")
    elif isinstance(value, dict):
        for k, v in value.items():
            check_text(k)
            check_text(v)
    elif isinstance(value, list):
        for v in value:
            check_text(v)


def parse(body):
    """Exact JSON reading: duplicates refused, 1.0 stays a non-integer (Decimal)."""
    try:
        value = json.loads(body.decode("utf-8"), object_pairs_hook=no_duplicates,
                           parse_float=decimal.Decimal, parse_constant=refuse_constant)
        check_text(value)
        return value
    except (ValueError, UnicodeError) as e:
        raise Refused(str(e))


def split(data):
    frames, pos = [], 0
    while len(data) - pos >= 4:
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        if n > LIMIT or len(data) - pos - 4 < n:
            break
        frames.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    return frames, data[pos:]


class Checker:
    def __init__(self, schema_path):
        with open(schema_path, encoding="utf-8") as f:
            self.schema = json.load(f, object_pairs_hook=dict)
        jsonschema.Draft202012Validator.check_schema(self.schema)
        defs = self.schema["$defs"]

        def validator(name):
            sub = {"$schema": self.schema["$schema"], "$defs": defs, "$ref": f"#/$defs/{name}"}
            return jsonschema.Draft202012Validator(sub)

        self.inbound = validator("inbound")
        self.outbound = validator("outbound")
        # The "type" member picks exactly one branch of each oneOf, so validating against that
        # branch alone gives the same verdict, faster and with a plainer message.
        self.by_type = {name: validator(name) for name in defs
                        if name.startswith(("in.", "out."))}
        self.defs = defs
        self.failures = []
        self.frames_checked = 0

    def pick(self, value, side, whole):
        name = None
        if isinstance(value, dict) and isinstance(value.get("type"), str):
            name = f"{side}.{value['type']}"
        elif isinstance(value, list) and value and isinstance(value[0], str):
            name = f"{side}.{value[0]}.array"
        return self.by_type.get(name, whole)

    def resolve(self, node):
        while isinstance(node, dict) and "$ref" in node:
            node = self.defs[node["$ref"].rsplit("/", 1)[1]]
        return node

    def check_order(self, value, node, where):
        """Members of closed objects in the order the schema lists them."""
        node = self.resolve(node)
        if isinstance(value, dict) and node.get("additionalProperties") is False:
            order = list(node["properties"])
            if list(value) != order:
                self.failures.append(f"{where}: members {list(value)}, documented {order}")
            for k, v in value.items():
                self.check_order(v, node["properties"][k], where)
        elif isinstance(value, list) and "items" in node:
            for v in value:
                self.check_order(v, node["items"], where)

    def check_doubles(self, value, where):
        if isinstance(value, dict):
            for k, v in value.items():
                if k in DOUBLE_MEMBERS and not (v is None or isinstance(v, decimal.Decimal)):
                    self.failures.append(f"{where}: {k} written {v!r}, without a fraction")
                self.check_doubles(v, where)
        elif isinstance(value, list):
            for v in value:
                self.check_doubles(v, where)

    def check_outbound(self, body, where):
        self.frames_checked += 1
        if not compact(body):
            self.failures.append(f"{where}: whitespace outside strings: {body!r}")
        try:
            value = parse(body)
        except Refused as e:
            self.failures.append(f"{where}: not JSON ({e}): {body!r}")
            return None
        errors = list(self.pick(value, "out", self.outbound).iter_errors(value))
        if errors:
            self.failures.append(f"{where}: {body.decode(errors='replace')}\n    {best(errors)}")
            return value
        members = self.defs[f"out.{value['type']}"]
        self.check_order(value, members, where)
        self.check_doubles(value, where)
        return value

    def inbound_verdict(self, body):
        """None when the schema accepts the request, else why it refuses it."""
        try:
            value = parse(body)
        except Refused as e:
            return str(e)
        errors = list(self.pick(value, "in", self.inbound).iter_errors(value))
        return best(errors) if errors else None

    def conversation(self, sent, received, where, complete):
        """sent/received: raw byte streams. complete: the helper has exited (stdin closed)."""
        out_frames, out_rest = split(received)
        if out_rest:
            self.failures.append(f"{where}: helper output ends inside a frame")
        replies = [self.check_outbound(b, f"{where} reply {i}") for i, b in enumerate(out_frames)]
        in_frames, in_rest = split(sent)
        refused_at = None
        for i, body in enumerate(in_frames):
            self.frames_checked += 1
            why = self.inbound_verdict(body)
            if why is not None:
                refused_at = (i, why, body)
                break
        if refused_at is None and in_rest:
            n = struct.unpack(">I", in_rest[:4])[0] if len(in_rest) >= 4 else None
            if n is not None and n > LIMIT:
                refused_at = (len(in_frames), f"frame too large: {n} bytes", in_rest[:4])
            elif complete:
                refused_at = (len(in_frames), "cut frame", in_rest)
        protocol_errors = [i for i, r in enumerate(replies)
                           if isinstance(r, dict) and r.get("type") == "error"
                           and r.get("code") == "protocol_error"]
        if refused_at is None:
            if protocol_errors:
                self.failures.append(
                    f"{where}: the helper refused a request the schema accepts; replies: "
                    + " | ".join(b.decode(errors="replace") for b in out_frames[-2:])
                    + "\n    requests: " + " | ".join(
                        b.decode(errors="replace")[:200] for b in in_frames[-3:]))
        else:
            i, why, body = refused_at
            if received and protocol_errors != [len(replies) - 1]:
                self.failures.append(
                    f"{where}: the schema refuses request {i} ({why}) but the helper did not "
                    f"end with one protocol_error: {body.decode(errors='replace')[:300]}")


def compact(body):
    in_string = escaped = False
    for c in body:
        if in_string:
            if escaped:
                escaped = False
            elif c == 0x5C:
                escaped = True
            elif c == 0x22:
                in_string = False
        elif c == 0x22:
            in_string = True
        elif c in b" \t\r\n":
            return False
    return True


def best(errors):
    e = jsonschema.exceptions.best_match(errors)
    path = "/".join(str(p) for p in e.absolute_path)
    return f"at /{path}: {e.message[:300]}"


def recorded(checker, directory):
    conversations = 0
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".args"):
            continue
        base = os.path.join(directory, name[:-5])
        with open(base + ".args", encoding="utf-8", errors="replace") as f:
            args = f.read().splitlines()
        if args and args[0] in DIAGNOSTIC_MODES:
            continue
        with open(base + ".in", "rb") as f:
            sent = f.read()
        with open(base + ".out", "rb") as f:
            received = f.read()
        conversations += 1
        checker.conversation(sent, received, os.path.basename(base), complete=False)
    return conversations


def cases(checker, helper, path):
    with open(path, encoding="utf-8") as f:
        table = json.load(f)
    opening = table["before"].encode("utf-8")

    def run(case):
        body = case["body"].encode("utf-8")
        data = b"".join(struct.pack(">I", len(b)) + b for b in (opening, body))
        done = subprocess.run([helper], input=data, capture_output=True, timeout=30,
                              env=dict(os.environ, ZV_REMOTE_INPUT_LOG=""))
        return body, data, done.stdout

    # Each helper takes about a writer wait to end; run them side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        runs = list(pool.map(run, table["cases"]))
    for case, (body, data, stdout) in zip(table["cases"], runs):
        verdict = checker.inbound_verdict(body)
        expected = case["valid"]
        if (verdict is None) != expected:
            checker.failures.append(
                f"case {case['body']}: the schema {'refuses' if verdict else 'accepts'} it, "
                f"documented as {'valid' if expected else 'refused'} ({verdict})")
        checker.conversation(data, stdout, f"case {case['body']}", complete=True)
    return len(table["cases"])


def examples(checker, path):
    count = 0
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line.startswith(("→ ", "← ")):
                continue
            body = line[2:].split("  (", 1)[0].strip().encode("utf-8")
            count += 1
            if line.startswith("→"):
                why = checker.inbound_verdict(body)
                if why is not None:
                    checker.failures.append(f"{path}:{number}: example request refused: {why}")
            else:
                checker.check_outbound(body, f"{path}:{number}")
    if count == 0:
        checker.failures.append(f"{path}: no examples found")
    return count


def main(argv):
    if len(argv) not in (3, 5, 6):
        print(__doc__)
        return 2
    checker = Checker(argv[1])
    conversations = recorded(checker, argv[2])
    if conversations == 0:
        checker.failures.append(f"no conversation recorded in {argv[2]}")
    n_cases = cases(checker, argv[3], argv[4]) if len(argv) >= 5 else 0
    n_examples = examples(checker, argv[5]) if len(argv) == 6 else 0
    for failure in checker.failures:
        print("FAIL:", failure)
    print(f"{conversations} recorded conversations, {n_cases} cases, {n_examples} examples, "
          f"{checker.frames_checked} frames checked, {len(checker.failures)} failures")
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
