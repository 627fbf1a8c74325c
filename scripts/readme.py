#!/usr/bin/env python3
"""Runs the commands of README.md, so that the README cannot drift from the programs.

Every fenced block of commands (sh, console, make, cmake, python) follows a
marker line that says who runs it:

    <!-- run: TAG -->            run the block
    <!-- run: TAG, as NAME -->   write the block to the file NAME (a Makefile,
                                 a script) for a later block to use

Tags: "ci" blocks hold commands that .ci/run calls as they stand (the set-up
commands, the checks); "demo" blocks run in scripts/demo.sh's sample folder
with the built programs on PATH; "repo" blocks run from the top of the source
tree and "package" blocks in a project folder, both from scripts/package.sh.

A "sh" block runs as one bash script that stops at the first failure. In a
"console" block each "$ " line is a command and the lines after it are what
it prints (standard output and error together, trailing blanks ignored);
"..." stands for any number of lines. A console command must succeed: one
that shows a failure ends in '; echo "exit status $?"'.

    readme.py check                    every command block has a marker and
                                       each ci command is in .ci/run
    readme.py run TAG --dir D [--path P]... [--env NAME=VALUE]... [--update]
    readme.py man --dir D [--path P]...  the examples of the man pages (man/*.1.in),
                                       after the demo, in its folder

--update writes what each console command printed into README.md in place of
what it shows, where the two differ: for a deliberate change of output.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "README.md")
SHELL_KINDS = {"sh", "bash", "shell", "zsh"}
COMMAND_KINDS = SHELL_KINDS | {"console", "make", "cmake", "python"}
TAGS = {"ci", "demo", "repo", "package"}
MARKER = re.compile(r"^<!-- run: (\w+)(?:, as (\S+))? -->$")


class Block:
    def __init__(self, line, kind, text, tag, name):
        self.line, self.kind, self.text, self.tag, self.name = line, kind, text, tag, name


def blocks():
    lines = open(README, encoding="utf-8").read().split("\n")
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
            found.append(Block(start + 1, kind, "\n".join(body) + "\n", tag, name))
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


def check():
    problems = []
    ci_lines = set(command_lines(open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8").read()))
    commands = [b for b in blocks() if b.kind in COMMAND_KINDS]
    for block in commands:
        if block.tag not in TAGS:
            problems.append(f"README.md:{block.line}: a {block.kind} block without a run marker")
        elif block.tag == "ci":
            for command in command_lines(block.text):
                if command not in ci_lines:
                    problems.append(f"README.md:{block.line}: .ci/run does not run '{command}'")
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"readme: {len(commands)} command blocks, {len(problems)} problems")
    return 1 if problems else 0


def console_matches(expected, actual):
    """Lines match one for one; a "..." line takes any run of lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(console_matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and console_matches(expected[1:], actual[1:])


UPDATES = {}  # README line of a block -> its new text, for --update


def run_console(block, cwd, env, update, source="README.md"):
    steps = []
    for line in block.text.rstrip("\n").split("\n"):
        if steps and not steps[-1][1] and steps[-1][0].endswith(("\\", "|")):
            steps[-1] = (steps[-1][0] + "\n" + line, [])  # the command goes on
        elif line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line.rstrip())
        else:
            raise SystemExit(f"{source}:{block.line}: a console block must start with a '$ ' line")
    ok = True
    for index, (command, expected) in enumerate(steps):
        print(f"$ {command}", flush=True)
        result = subprocess.run(["bash", "-c", command], cwd=cwd, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        text = result.stdout.decode("utf-8", "replace")
        sys.stdout.write(text)
        actual = [line.rstrip() for line in text.rstrip("\n").split("\n")] if text else []
        if result.returncode != 0:
            print(f"{source}:{block.line}: '{command}' exited with status {result.returncode}", file=sys.stderr)
            return False
        if not console_matches(expected, actual):
            print(f"{source}:{block.line}: '{command}' printed other lines than it shows:",
                  file=sys.stderr)
            print("\n".join(["  expected:"] + expected + ["  printed:"] + actual), file=sys.stderr)
            steps[index] = (command, actual)
            ok = False
    if not ok and update:
        UPDATES[block.line] = "".join(f"$ {c}\n" + "".join(f"{l}\n" for l in out) for c, out in steps)
        return True
    return ok


def write_updates():
    lines = open(README, encoding="utf-8").read().split("\n")
    for start in sorted(UPDATES, reverse=True):
        end = start
        while lines[end] != "```":
            end += 1
        lines[start:end] = UPDATES[start].rstrip("\n").split("\n")
    with open(README, "w", encoding="utf-8") as out:
        out.write("\n".join(lines))
    print(f"readme: {len(UPDATES)} console blocks updated in README.md")


ROFF_ESCAPES = [("\\fB", ""), ("\\fI", ""), ("\\fP", ""), ("\\fR", ""), ("\\-", "-"), ("\\(aq", "'"),
                ("\\(dq", '"'), ("\\(lq", '"'), ("\\(rq", '"'), ("\\&", ""), ("\\e", "\\")]


def unroff(line):
    for escape, text in ROFF_ESCAPES:
        line = line.replace(escape, text)
    return line


def man_examples(page):
    """The console blocks of a man page: its .EX blocks that hold "$ " lines.
    A bold line right after a command continues it."""
    lines = open(page, encoding="utf-8").read().split("\n")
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
                found.append(Block(start + 1, "console", "\n".join(t for t, _ in body) + "\n", "man", None))
        i += 1
    return found


def environment(paths, settings):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env["PATH"] = os.pathsep.join([os.path.abspath(p) for p in paths] + [env.get("PATH", "")])
    for setting in settings:
        name, _, value = setting.partition("=")
        env[name] = value
    return env


def run_man(cwd, paths):
    env = environment(paths, [])
    for name in ("emberwrap", "stitch", "squeezer", "loupe"):
        page = os.path.join(ROOT, "man", f"{name}.1.in")
        for block in man_examples(page):
            if not run_console(block, cwd, env, False, f"man/{name}.1.in"):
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
            print(f"# README.md:{block.line} written to {block.name}", flush=True)
        elif block.kind == "console":
            if not run_console(block, cwd, env, update):
                return 1
        elif block.kind in SHELL_KINDS:
            print(block.text, end="", flush=True)
            if subprocess.run(["bash", "-euo", "pipefail", "-c", block.text], cwd=cwd, env=env).returncode != 0:
                print(f"README.md:{block.line}: the block failed", file=sys.stderr)
                return 1
        else:
            raise SystemExit(f"README.md:{block.line}: a {block.kind} block needs ', as NAME'")
    if UPDATES:
        write_updates()
    return 0


def main():
    parser = argparse.ArgumentParser(description="Checks and runs the commands of README.md.")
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
    args = parser.parse_args()
    if args.mode == "check":
        return check()
    if args.mode == "man":
        return run_man(args.dir, args.path)
    return run(args.tag, args.dir, args.path, args.env, args.update)


if __name__ == "__main__":
    sys.exit(main())
