#!/usr/bin/env python3
"""Benchmark (not a test): the updater's download, signature check and
unpacking of a 100 MiB package from a loopback HTTPS server, against the
plain pipeline curl + minisign -V + tar xzf on the same files.

usage: bench/update_pipeline.py BUILD_DIR [SIZE_MB] [--runs N] [--json]
BUILD_DIR must hold the update_pipeline_bench target, built in a Release
build without sanitizers:
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSORRELKITE_TESTS=OFF
  cmake --build build/release --target update_pipeline_bench
The two ways run interleaved (one warm-up each, then N runs each, 5 at
least, the order alternating per round). Reports wall time (the tools' time
is the sum of their three steps, each with its process start) and peak
resident memory (the tools': the largest of the three), as medians
[min-max], with the engine's ratio to the tools and its peak against the
goal of the package's size + 32 MiB.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tests", "data", "update_server.py")

from benchlib import summary  # noqa: E402


def run_measured(argv, **kw):
    """Runs argv to its end; gives (seconds, peak RSS in MiB)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, **kw)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{argv[0]} failed with {proc.returncode}")
    return elapsed, usage.ru_maxrss / 1024.0


def run_engine(driver, url, sig, pub, ca, out):
    """(seconds, peak MiB, {step: seconds}) of one engine run."""
    start = time.monotonic()
    proc = subprocess.Popen([driver, url, sig, pub, ca, out], stdout=subprocess.PIPE, text=True)
    text = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{driver} failed: {text}")
    words = text.split()
    steps = {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}
    return elapsed, usage.ru_maxrss / 1024.0, steps


def main():
    parser = argparse.ArgumentParser(description="the updater engine against curl + minisign -V + tar xzf")
    parser.add_argument("build", help="build directory holding bench/update_pipeline_bench")
    parser.add_argument("size_mb", nargs="?", type=int, default=100, help="package contents in MiB (default 100)")
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each way (at least 5)")
    parser.add_argument("--json", action="store_true", help="print every run and the summary as JSON")
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("--runs must be at least 5")
    build = os.path.abspath(args.build)
    size_mb = args.size_mb
    driver = os.path.join(build, "bench", "update_pipeline_bench")
    if not os.access(driver, os.X_OK):
        raise SystemExit(f"{driver} is missing: cmake --build {args.build} --target update_pipeline_bench")
    work = tempfile.mkdtemp(prefix="sk-update-bench-")
    server = None
    try:
        keys = os.path.join(work, "keys")
        os.makedirs(keys)
        ca, server_key, server_cert = (os.path.join(keys, n) for n in ("ca.pem", "server.key", "server.pem"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", "/CN=bench authority", "-keyout", os.path.join(keys, "ca.key"),
                        "-out", ca, "-addext", "basicConstraints=critical,CA:TRUE"], check=True,
                       capture_output=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", server_key, "-out", server_cert,
                        "-CA", ca, "-CAkey", os.path.join(keys, "ca.key"),
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        pub, sec = os.path.join(keys, "minisign.pub"), os.path.join(keys, "minisign.key")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)

        # The package: one top-level directory of incompressible files.
        site = os.path.join(work, "site")
        tree = os.path.join(work, "tree", "sorrelkite-9.9.9")
        os.makedirs(os.path.join(tree, "bin"))
        os.makedirs(site)
        per_file = 5 * 1024 * 1024
        for i in range(size_mb * 1024 * 1024 // per_file):
            with open(os.path.join(tree, "bin" if i == 0 else "", f"part-{i}"), "wb") as f:
                f.write(os.urandom(per_file))
        package = os.path.join(site, "package.tar.gz")
        with tarfile.open(package, "w:gz", compresslevel=6) as tar:
            tar.add(tree, arcname="sorrelkite-9.9.9")
        subprocess.run(["minisign", "-S", "-s", sec, "-m", package, "-x", package + ".minisig"], check=True,
                       capture_output=True)
        shutil.move(package + ".minisig", os.path.join(work, "package.minisig"))
        package_mb = os.path.getsize(package) / 1024 / 1024

        server = subprocess.Popen([sys.executable, SERVER, "--cert", server_cert, "--key", server_key,
                                   "--root", site, "--log", os.path.join(work, "requests.log")],
                                  stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline().split()[1])
        url = f"https://127.0.0.1:{port}/package.tar.gz"
        sig = os.path.join(work, "package.minisig")

        def fresh(name):
            d = os.path.join(work, name)
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
            return d

        def engine_run():
            return run_engine(driver, url, sig, pub, ca, fresh("engine-out"))

        def tools_run():
            out = fresh("plain-out")
            downloaded = os.path.join(work, "plain.tar.gz")
            steps = [
                ("curl", ["curl", "-sS", "--fail", "--cacert", ca, "-o", downloaded, url]),
                ("minisign", ["minisign", "-Vq", "-p", pub, "-m", downloaded, "-x", sig]),
                ("tar", ["tar", "xzf", downloaded, "-C", out, "--strip-components=1"]),
            ]
            measured = {name: run_measured(argv) for name, argv in steps}
            os.unlink(downloaded)
            return (sum(t for t, _ in measured.values()), max(m for _, m in measured.values()),
                    {name: t for name, (t, _) in measured.items()})

        ways = {"engine": engine_run, "tools": tools_run}
        load_before = os.getloadavg()
        for run in ways.values():
            run()  # warm-up
        results = {"engine": [], "tools": []}
        for i in range(args.runs):
            for name in (("engine", "tools") if i % 2 == 0 else ("tools", "engine")):
                results[name].append(ways[name]())
        load_after = os.getloadavg()

        report = {
            "package_mib": package_mb,
            "contents_mib": size_mb,
            "runs": args.runs,
            "load_before": load_before,
            "load_after": load_after,
        }
        for name, runs in results.items():
            report[name] = {
                "seconds": summary([r[0] for r in runs]),
                "peak_mib": summary([r[1] for r in runs]),
                "steps": {step: summary([r[2][step] for r in runs]) for step in runs[0][2]},
                "runs": [{"seconds": r[0], "peak_mib": r[1], "steps": r[2]} for r in runs],
            }
        engine_s, tools_s = report["engine"]["seconds"]["median"], report["tools"]["seconds"]["median"]
        report["engine_vs_tools"] = engine_s / tools_s
        report["engine_peak_goal_mib"] = package_mb + 32

        if args.json:
            json.dump(report, sys.stdout, indent=1)
            print()
            return

        def span(s, digits):
            return f"{s['median']:.{digits}f} [{s['min']:.{digits}f}-{s['max']:.{digits}f}]"

        print(f"package: {package_mb:.1f} MiB gzip tar ({size_mb} MiB of incompressible files), loopback HTTPS; "
              f"{args.runs} runs each after one warm-up, interleaved; medians [min-max]")
        print(f"load average before {load_before[0]:.2f}, after {load_after[0]:.2f}; {os.cpu_count()} CPUs")
        print(f"{'':36}{'time (s)':>22}{'peak RSS (MiB)':>26}")
        for name, label in (("engine", "updater engine"), ("tools", "curl + minisign -V + tar xzf")):
            r = report[name]
            print(f"{label:36}{span(r['seconds'], 2):>22}{span(r['peak_mib'], 1):>26}")
            for step, s in r["steps"].items():
                print(f"{'  ' + step:36}{span(s, 2):>22}")
        print(f"engine / tools time: {report['engine_vs_tools']:.2f}x; engine peak "
              f"{report['engine']['peak_mib']['median']:.1f} MiB against the goal of "
              f"{report['engine_peak_goal_mib']:.1f} MiB (package + 32 MiB)")
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
