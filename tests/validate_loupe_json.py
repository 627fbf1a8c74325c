# SPDX-License-Identifier: Apache-2.0
"""Validates loupe's JSON outputs against docs/loupe-report.schema.json.

    validate_loupe_json.py SCHEMA PATH... [--expect-invalid [--at POINTER]]

Each PATH is an output file or a folder of them: NAME.json holds what one
loupe --json run printed (an object, or an array of them), NAME.jsonl what
one --json-lines run printed (one object a line). A NAME.args beside it says
which row ran loupe and how, shown with an error. Beyond the schema, a
member NAME_hex must give the number NAME holds, and NAME_hex and NAME_ok
need their NAME. Fails when a file does not validate, and when no output is
found at all (a suite that saved nothing checks nothing).

With --expect-invalid every file must be rejected instead, and with --at
POINTER (a JSON pointer such as /fields/ratio) rejected for that member.
"""

import argparse
import copy
import json
import os
import sys

try:
    from jsonschema import Draft202012Validator, validators
    from jsonschema.exceptions import best_match
except ImportError as missing:
    sys.exit("validate_loupe_json.py needs jsonschema 4 or later (Debian: python3-jsonschema): %s" % missing)

# An integer is one as written: 2.0 is a number, not a count (the schema's
# own rule would take it for one).
StrictValidator = validators.extend(
    Draft202012Validator,
    type_checker=Draft202012Validator.TYPE_CHECKER.redefine(
        "integer", lambda checker, value: isinstance(value, int) and not isinstance(value, bool)
    ),
)


def outputs(paths):
    """The output files of the paths, folders walked in name order."""
    found = []
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, names in os.walk(path):
                dirs.sort()
                found += [os.path.join(root, n) for n in sorted(names) if n.endswith((".json", ".jsonl"))]
        else:
            found.append(path)
    return found


def undescribed(schema):
    """The members the schema defines that say nothing of themselves: each
    needs a description, its own or that of the definition it refers to.
    What an if/then adds to a member defined elsewhere needs none."""
    defs = schema.get("$defs", {})

    def described(member):
        while isinstance(member, dict):
            if "description" in member:
                return True
            ref = member.get("$ref", "")
            member = defs.get(ref[len("#/$defs/") :]) if ref.startswith("#/$defs/") else None
        return isinstance(member, bool)

    missing = []

    def walk(node, path):
        if isinstance(node, list):
            for i, child in enumerate(node):
                walk(child, "%s/%d" % (path, i))
        if not isinstance(node, dict):
            return
        for name, member in node.get("properties", {}).items():
            if not described(member):
                missing.append("%s/properties/%s" % (path, name))
        for key, child in node.items():
            if key not in ("if", "then", "else", "dependentSchemas", "properties"):
                walk(child, path + "/" + key)
        for name, member in node.get("properties", {}).items():
            walk(member, "%s/properties/%s" % (path, name))

    for name, definition in defs.items():
        # Constraints on members that other definitions describe.
        if not name.endswith("Whole") and name != "allChecksOk":
            walk(definition, "/$defs/" + name)
    return missing


def pointer(path):
    return "/" + "/".join(str(part) for part in path)


def member_problems(value, path=()):
    """What the schema cannot say: NAME_hex and NAME_ok beside their NAME,
    and NAME_hex the number NAME holds."""
    problems = []
    if isinstance(value, dict):
        for key, member in value.items():
            for suffix in ("_hex", "_ok"):
                if not key.endswith(suffix):
                    continue
                base = key[: -len(suffix)]
                if base not in value:
                    problems.append((path + (key,), "%s without %s" % (key, base)))
                elif suffix == "_hex" and isinstance(member, str) and isinstance(value[base], int):
                    if int(member, 16) != value[base]:
                        problems.append((path + (key,), "%s is %s, but %s is %d" % (key, member, base, value[base])))
            problems += member_problems(member, path + (key,))
    elif isinstance(value, list):
        for i, item in enumerate(value):
            problems += member_problems(item, path + (i,))
    return problems


def problems_of(validator, document):
    """Every problem with one parsed document, as (pointer, message), the
    schema's most telling first."""
    errors = list(validator.iter_errors(document))
    first = best_match(errors)
    ordered = ([first] if first is not None else []) + [e for e in errors if e is not first]
    found = []
    for problem in [(pointer(e.absolute_path), e.message) for e in ordered] + [
        (pointer(p), m) for p, m in member_problems(document)
    ]:
        if problem not in found:
            found.append(problem)
    return found


def documents(path, text):
    """(label, parsed document or None, parse error) for each document of an
    output file."""
    if text == "":
        return [(path, None, "no output: loupe printed nothing")]
    if not text.endswith("\n"):
        return [(path, None, "the output does not end with a line end")]
    lines = text[:-1].split("\n") if path.endswith(".jsonl") else [text[:-1]]
    parsed = []
    for number, line in enumerate(lines, 1):
        label = "%s:%d" % (path, number) if path.endswith(".jsonl") else path
        try:
            parsed.append((label, json.loads(line), None))
        except ValueError as error:
            what = "one JSON object on the line" if path.endswith(".jsonl") else "one JSON value"
            parsed.append((label, None, "not %s: %s" % (what, error)))
    return parsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("schema")
    parser.add_argument("paths", nargs="+")
    parser.add_argument("--expect-invalid", action="store_true", help="every file must be rejected")
    parser.add_argument("--at", help="with --expect-invalid: the member (JSON pointer) it must be rejected for")
    args = parser.parse_args()

    with open(args.schema, encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    missing = undescribed(schema)
    if missing:
        print("members of %s without a description: %s" % (args.schema, ", ".join(missing)))
        return 1
    whole = StrictValidator(schema)
    # A line of JSON Lines is one object: the schema's document, no array.
    line_schema = copy.deepcopy(schema)
    for keyword in ("if", "then", "else"):
        line_schema.pop(keyword, None)
    line_schema["$ref"] = "#/$defs/document"
    per_line = StrictValidator(line_schema)

    missing = [path for path in args.paths if not os.path.exists(path)]
    if missing:
        print("%s: no such file or folder: no loupe JSON outputs were kept there" % " ".join(missing))
        return 1
    files = outputs(args.paths)
    if not files:
        print("no loupe JSON outputs found in %s: nothing was validated" % " ".join(args.paths))
        return 1
    failed = 0
    checked = 0
    for path in files:
        with open(path, "rb") as f:
            raw = f.read()
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError as error:
            text, undecodable = None, "not UTF-8: %s" % error
        found = (
            documents(path, text) if text is not None else [(path, None, undecodable)]
        )
        validator = per_line if path.endswith(".jsonl") else whole
        problems = []
        for label, document, parse_error in found:
            checked += 1
            if parse_error is not None:
                problems.append((label, "", parse_error))
            else:
                problems += [(label, at, message) for at, message in problems_of(validator, document)]
        if args.expect_invalid:
            rejected_there = [p for p in problems if args.at is None or p[1] == args.at]
            if rejected_there:
                label, at, message = rejected_there[0]
                print("%s: rejected as it should be: %s: %s" % (label, at, message))
            else:
                failed += 1
                where = " for %s" % args.at if args.at else ""
                print("%s: should be rejected%s, but %s" % (path, where, "validates" if not problems else
                                                            "is rejected only for " + problems[0][1]))
            continue
        if problems:
            failed += 1
            args_file = os.path.splitext(path)[0] + ".args"
            if os.path.exists(args_file):
                with open(args_file, encoding="utf-8", errors="replace") as f:
                    print("%s: from %s" % (path, f.read().strip()))
            for label, at, message in problems[:5]:
                print("%s: %s: %s" % (label, at or "/", message))
            if len(problems) > 5:
                print("%s: and %d more" % (path, len(problems) - 5))
    print("%d of %d files (%d documents) %s" % (len(files) - failed, len(files), checked,
                                                  "rejected" if args.expect_invalid else "valid"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
