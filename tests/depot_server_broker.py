#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Starts test depots (depot_server.py) for suites that cannot start python3
themselves: the Windows builds of the depot suites, run under wine, on the
same machine.

Watches FOLDER. A suite asks for a depot by writing <id>.start there: one
JSON object, {"args": [arguments of depot_server.py]}. The broker starts the
server on this machine, and writes its "PORT <n>" line to <id>.port (an
"ERROR ..." line when it did not start). <id>.stop from the suite stops that
server. Runs until it is killed; the servers it started then stop, their
standard input closed.
"""
import json
import os
import subprocess
import sys
import time

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "depot_server.py")


def write_atomically(path, text):
    with open(path + ".part", "w") as f:
        f.write(text)
    os.replace(path + ".part", path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    servers = {}
    while True:
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            ident, ext = os.path.splitext(name)
            if ext == ".start" and ident not in servers:
                with open(path) as f:
                    args = json.load(f)["args"]
                os.remove(path)
                # What a server says on stderr (a client that went away
                # mid-reply) goes to a file beside the others.
                with open(os.path.join(folder, ident + "-stderr.txt"), "w") as err:
                    server = subprocess.Popen([sys.executable, SERVER] + args, stdin=subprocess.PIPE,
                                              stdout=subprocess.PIPE, stderr=err, text=True)
                line = server.stdout.readline().strip()
                servers[ident] = server
                write_atomically(os.path.join(folder, ident + ".port"),
                                 line if line.startswith("PORT ") else "ERROR no port from the server")
            elif ext == ".stop":
                os.remove(path)
                server = servers.pop(ident, None)
                if server is not None:
                    server.stdin.close()
                    try:
                        server.wait(5)
                    except subprocess.TimeoutExpired:
                        server.kill()
                        server.wait()
                    os.remove(os.path.join(folder, ident + "-stderr.txt"))
        time.sleep(0.02)


if __name__ == "__main__":
    main()
