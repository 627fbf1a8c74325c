#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs the commands of README.md and docs/*.md, so that the documents cannot
drift from the programs.

Every fenced block of commands (sh, console, make, cmake, python) follows a
marker line that says who runs it:

    <!-- run: TAG -->            run the block
    <!-- run: TAG, as NAME -->   write the block to the file NAME (a Makefile,
                                 a script) for a later block to use

Tags: "ci" blocks hold commands that .ci/run calls as they stand (the set-up
commands, the checks); "demo" blocks run in scripts/demo.sh's sample folder
with the built programs on PATH; "repo" blocks run from the top of the source
tree, from scripts/package.sh, "deb" blocks from the top of a clean copy of it
(build/deb/<name>-<version>, where dpkg-buildpackage puts its files in the
folder above), also from scripts/package.sh, and "package" blocks in a
project folder, from scripts/consumer.sh.
A runner takes README.md's blocks first, then those of docs/*.md in the order
of the file names. A block with no language is a synopsis and runs nowhere.

A "sh" block runs as one bash script that stops at the first failure. In a
"console" block each "$ " line is a command and the lines after it are what
it prints (standard output and error together, trailing blanks ignored);
"..." stands for any number of lines. A console command must succeed: one
that shows a failure ends in '; echo "exit status $?"'.

    readme.py check                    every command block has a marker, each
                                       ci command is in .ci/run, each relative
                                       link leads to a file or folder (and a
                                       heading, if it names one), the man
                                       pages name only known @VALUES@ and
                                       list every option of their SYNOPSIS
                                       under OPTIONS
    readme.py run TAG --dir D [--path P]... [--env NAME=VALUE]... [--update]
    readme.py man --dir D [--path P]... [--cache CMakeCache.txt]
                                       the examples of the man pages (man/*.1.in),
                                       after the demo, in its folder

--update writes what each console command printed into the document in place
of what it shows, where the two differ: for a deliberate change of output.

The man pages are configured by CMake (@ONLY); before their examples run,
@PROJECT_VERSION@ and @ZX_PACKAGE_HEADER_KEY_HEX@ are replaced with the values
of the build's CMakeCache.txt when --cache names one, else with the defaults
of CMakeLists.txt and cmake/ZxBuildSettings.cmake.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "README.md")
# The documents whose command blocks run, in the order the runners take them.
DOCUMENTS = [README] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))
SHELL_KINDS = {"sh", "bash", "shell", "zsh"}
COMMAND_KINDS = SHELL_KINDS | {"console", "make", "cmake", "python"}
TAGS = {"ci", "demo", "repo", "deb", "package"}
MARKER = re.compile(r"^<!-- run: (\w+)(?:, as (\S+))? -->$")


class Block:
    def __init__(self, line, kind, text, tag, name, source="README.md"):
        self.line, self.kind, self.text, self.tag, self.name = line, kind, text, tag, name
        self.source = source  # the file, relative to the top of the tree

    def where(self):
        return f"{self.source}:{self.line}"


def relative(path):
    return os.path.relpath(path, ROOT)


def blocks(path=None):
    """The fenced blocks of one document, or of all of them in their order."""
    if path is None:
        return [block for document in DOCUMENTS for block in blocks(document)]
    lines = open(path, encoding="utf-8").read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        if lines[i].startswith("```") and lines[i] != "```":
            kind = lines[i][3:].strip()
            start = i
            i += 1
            body = []
            while i < len(lines) and lines[i] != "```":
                body.append(lines[i])
                i += 1
            marker = MARKER.match(lines[start - 1]) if start > 0 else None
            tag, name = (marker.group(1), marker.group(2)) if marker else (None, None)
            found.append(Block(start + 1, kind, "\n".join(body) + "\n", tag, name, relative(path)))
        i += 1
    return found


def command_lines(text):
    """The commands of a sh block: its lines without comments and blanks."""
    out = []
    for line in text.split("\n"):
        line = re.sub(r"\s+#.*$", "", line).strip()
        if line and not line.startswith("#"):
            out.append(line)
    return out


def prose(path):
    """(line number, text) of a document's lines outside its fenced blocks."""
    fenced = False
    for number, line in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            yield number, line


def anchors(path):
    """The anchors of a document's headings, as GitHub makes them."""
    return {re.sub(r"[^\w\- ]", "", line.lstrip("#").strip().lower()).replace(" ", "-")
            for _, line in prose(path) if line.startswith("#")}


LINK = re.compile(r"\]\(([^)\s]+)\)")


def link_problems(path):
    problems = []
    for number, line in prose(path):
        for target in LINK.findall(line):
            if re.match(r"[a-z]+:", target):
                continue  # a URL
            file, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.exists(linked):
                problems.append(f"{relative(path)}:{number}: the link '{target}' leads to no file")
            elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
                problems.append(f"{relative(path)}:{number}: the link '{target}' leads to no heading")
    return problems


MAN_VALUES = ("PROJECT_VERSION", "ZX_PACKAGE_HEADER_KEY_HEX")  # what CMake configures the pages with


def man_pages():
    return [os.path.join(ROOT, "man", f"{name}.1.in") for name in ("emberwrap", "stitch", "squeezer", "loupe")]


# An option as a man page writes it: \-q, \-\-json\-lines.
MAN_OPTION = re.compile(r"(?<![\w\\-])\\-(?:\\-[a-z][a-z\\-]*[a-z]|[a-zA-Z](?![\w\\]))")


def man_section(text, title):
    found = re.search(r"^\.SH " + re.escape(title) + r"\n(.*?)(?=^\.SH )", text, re.S | re.M)
    return found.group(1) if found else ""


def unlisted_options(page):
    """The options a man page's SYNOPSIS names that no tag of its OPTIONS
    (the line after a .TP) names."""
    text = open(page, encoding="utf-8").read()
    lines = man_section(text, "OPTIONS").split("\n")
    tagged = set()
    for at, line in enumerate(lines[:-1]):
        if line == ".TP":
            tagged.update(MAN_OPTION.findall(lines[at + 1]))
    return sorted(set(MAN_OPTION.findall(man_section(text, "SYNOPSIS"))) - tagged)


def check():
    problems = []
    ci_lines = set(command_lines(open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8").read()))
    commands = [b for b in blocks() if b.kind in COMMAND_KINDS]
    for block in commands:
        if block.tag not in TAGS:
            problems.append(f"{block.where()}: a {block.kind} block without a run marker")
        elif block.tag == "ci":
            for command in command_lines(block.text):
                if command not in ci_lines:
                    problems.append(f"{block.where()}: .ci/run does not run '{command}'")
    for document in DOCUMENTS:
        problems += link_problems(document)
    for page in man_pages():
        for name in sorted(set(re.findall(r"@(\w+)@", open(page, encoding="utf-8").read())) - set(MAN_VALUES)):
            problems.append(f"{relative(page)}: @{name}@ is not a value the page is configured with")
        for option in unlisted_options(page):
            problems.append(f"{relative(page)}: {unroff(option)} is in the SYNOPSIS but has no entry under OPTIONS")
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"readme: {len(commands)} command blocks in {len(DOCUMENTS)} documents, {len(problems)} problems")
    return 1 if problems else 0


def console_matches(expected, actual):
    """Lines match one for one; a "..." line takes any run of lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(console_matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and console_matches(expected[1:], actual[1:])


UPDATES = {}  # (document, line of a block) -> the block's new text, for --update


def run_console(block, cwd, env, update):
    steps = []
    for line in block.text.rstrip("\n").split("\n"):
        if steps and not steps[-1][1] and steps[-1][0].endswith(("\\", "|")):
            steps[-1] = (steps[-1][0] + "\n" + line, [])  # the command goes on
        elif line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line.rstrip())
        else:
            raise SystemExit(f"{block.where()}: a console block must start with a '$ ' line")
    ok = True
    for index, (command, expected) in enumerate(steps):
        print(f"$ {command}", flush=True)
        result = subprocess.run(["bash", "-c", command], cwd=cwd, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        text = result.stdout.decode("utf-8", "replace")
        sys.stdout.write(text)
        actual = [line.rstrip() for line in text.rstrip("\n").split("\n")] if text else []
        if result.returncode != 0:
            print(f"{block.where()}: '{command}' exited with status {result.returncode}", file=sys.stderr)
            return False
        if not console_matches(expected, actual):
            print(f"{block.where()}: '{command}' printed other lines than it shows:", file=sys.stderr)
            print("\n".join(["  expected:"] + expected + ["  printed:"] + actual), file=sys.stderr)
            steps[index] = (command, actual)
            ok = False
    if not ok and update:
        UPDATES[(block.source, block.line)] = "".join(
            f"$ {c}\n" + "".join(f"{l}\n" for l in out) for c, out in steps)
        return True
    return ok


def write_updates():
    for source in sorted({source for source, _ in UPDATES}):
        path = os.path.join(ROOT, source)
        lines = open(path, encoding="utf-8").read().split("\n")
        starts = sorted((line for s, line in UPDATES if s == source), reverse=True)
        for start in starts:
            end = start
            while lines[end] != "```":
                end += 1
            lines[start:end] = UPDATES[(source, start)].rstrip("\n").split("\n")
        with open(path, "w", encoding="utf-8") as out:
            out.write("\n".join(lines))
        print(f"readme: {len(starts)} console blocks updated in {source}")


ROFF_ESCAPES = [("\\fB", ""), ("\\fI", ""), ("\\fP", ""), ("\\fR", ""), ("\\-", "-"), ("\\(aq", "'"),
                ("\\(dq", '"'), ("\\(lq", '"'), ("\\(rq", '"'), ("\\(em", "\u2014"), ("\\&", ""),
                ("\\e", "\\")]


def unroff(line):
    for escape, text in ROFF_ESCAPES:
        line = line.replace(escape, text)
    return line


def cmake_number(text):
    """A number as CMake's math() reads it: 0x... hexadecimal, else decimal."""
    text = text.strip()
    return int(text, 16) if text.lower().startswith("0x") else int(text, 10)


def man_values(cache):
    """What CMake configures the pages with: from the build's cache, else the defaults."""
    source = open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8").read()
    version = re.search(r"set\(ZX_TOOLS_VERSION\s+([0-9.]+)\)", source).group(1)
    settings = open(os.path.join(ROOT, "cmake", "ZxBuildSettings.cmake"), encoding="utf-8").read()
    key = re.search(r'set\(ZX_PACKAGE_HEADER_KEY\s+"([^"]+)"', settings).group(1)
    if cache:
        for line in open(cache, encoding="utf-8"):
            name, _, value = line.rstrip("\n").partition("=")
            if name == "CMAKE_PROJECT_VERSION:STATIC":
                version = value
            elif name.startswith("ZX_PACKAGE_HEADER_KEY:"):
                key = value
    return {"PROJECT_VERSION": version, "ZX_PACKAGE_HEADER_KEY_HEX": f"0x{cmake_number(key):04X}"}


def man_examples(page, values):
    """The console blocks of a man page, configured with values: its .EX blocks
    that hold "$ " lines. A bold line right after a command continues it."""
    text = open(page, encoding="utf-8").read()
    for name, value in values.items():
        text = text.replace(f"@{name}@", value)
    lines = text.split("\n")
    found = []
    i = 0
    while i < len(lines):
        if lines[i] == ".EX":
            start = i
            body = []
            i += 1
            while lines[i] != ".EE":
                continues = lines[i].startswith("\\fB") and body and body[-1][1]
                text = unroff(lines[i])
                if continues:
                    body[-1] = (body[-1][0] + "\n" + text, True)
                else:
                    body.append((text, text.startswith("$ ")))
                i += 1
            if any(is_command for _, is_command in body):
                found.append(Block(start + 1, "console", "\n".join(t for t, _ in body) + "\n", "man", None,
                                   relative(page)))
        i += 1
    return found


def environment(paths, settings):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env["PATH"] = os.pathsep.join([os.path.abspath(p) for p in paths] + [env.get("PATH", "")])
    for setting in settings:
        name, _, value = setting.partition("=")
        env[name] = value
    return env


def run_man(cwd, paths, cache):
    env = environment(paths, [])
    values = man_values(cache)
    for page in man_pages():
        for block in man_examples(page, values):
            if not run_console(block, cwd, env, False):
                return 1
    print("readme: the man pages' examples printed what they show")
    return 0


def run(tag, cwd, paths, settings, update):
    env = environment(paths, settings)
    os.makedirs(cwd, exist_ok=True)
    for block in (b for b in blocks() if b.tag == tag):
        if block.name:
            with open(os.path.join(cwd, block.name), "w", encoding="utf-8") as out:
                out.write(block.text)
            print(f"# {block.where()} written to {block.name}", flush=True)
        elif block.kind == "console":
            if not run_console(block, cwd, env, update):
                return 1
        elif block.kind in SHELL_KINDS:
            print(f"# {block.where()}\n{block.text}", end="", flush=True)
            if subprocess.run(["bash", "-euo", "pipefail", "-c", block.text], cwd=cwd, env=env).returncode != 0:
                print(f"{block.where()}: the block failed", file=sys.stderr)
                return 1
        else:
            raise SystemExit(f"{block.where()}: a {block.kind} block needs ', as NAME'")
    if UPDATES:
        write_updates()
    return 0


def main():
    parser = argparse.ArgumentParser(description="Checks and runs the commands of README.md and docs/*.md.")
    sub = parser.add_subparsers(dest="mode", required=True)
    sub.add_parser("check")
    runner = sub.add_parser("run")
    runner.add_argument("tag", choices=sorted(TAGS - {"ci"}))
    runner.add_argument("--dir", required=True)
    runner.add_argument("--path", action="append", default=[])
    runner.add_argument("--env", action="append", default=[])
    runner.add_argument("--update", action="store_true")
    pages = sub.add_parser("man")
    pages.add_argument("--dir", required=True)
    pages.add_argument("--path", action="append", default=[])
    pages.add_argument("--cache", help="the build's CMakeCache.txt, for the values the pages are configured with")
    args = parser.parse_args()
    if args.mode == "check":
        return check()
    if args.mode == "man":
        return run_man(args.dir, args.path, args.cache)
    return run(args.tag, args.dir, args.path, args.env, args.update)


if __name__ == "__main__":
    sys.exit(main())
