"""What the benchmarks share: a quiet local HTTP server, the process tree
of a launched program and its memory, the build's CMake settings, and
medians with their range."""

import http.server
import os
import socketserver
import statistics
import threading


def serve_http(port, do_get):
    """Serves GET on 127.0.0.1:`port` from threads; `do_get(handler)` answers
    each request. Returns the server: shutdown() and server_close() end it."""

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            do_get(self)

    class Threaded(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    httpd = Threaded(("127.0.0.1", port), Handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


def proc_stat(pid):
    """(ppid, start time) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), int(fields[19])


def process_tree(root):
    """The root and all its descendants, as {pid: start time}."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = proc_stat(int(name))
            if st:
                children.setdefault(st[0], []).append((int(name), st[1]))
    tree, todo = {}, [root]
    start = proc_stat(root)
    if start:
        tree[root] = start[1]
    while todo:
        for pid, started in children.get(todo.pop(), []):
            tree[pid] = started
            todo.append(pid)
    return tree


def memory_of(pid):
    """(PSS, USS) in KiB and thread count of one process."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                values[parts[0][:-1]] = int(parts[1])
    threads = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
    return values.get("Pss", 0), values.get("Private_Clean", 0) + values.get("Private_Dirty", 0), threads


def cache_value(build, name):
    """A setting of the build's CMakeCache.txt, or None."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return None


def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}
