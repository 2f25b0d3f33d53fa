#!/usr/bin/env python3
"""Benchmark (not a test): the updater's download, signature check and
unpacking of a 100 MB package from a loopback HTTPS server, against the
plain pipeline curl + minisign -V + tar xzf on the same files.

usage: bench/update_pipeline.py BUILD_DIR [SIZE_MB]
BUILD_DIR must hold the update_pipeline_bench target (build it with
`cmake --build BUILD_DIR --target update_pipeline_bench`, ideally in a
Release build without sanitizers). Reports wall time and peak resident
memory of each way, the median of three runs.
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tests", "data", "update_server.py")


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


def main():
    build = os.path.abspath(sys.argv[1])
    size_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    driver = os.path.join(build, "bench", "update_pipeline_bench")
    work = tempfile.mkdtemp(prefix="sk-update-bench-")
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

        engine, plain = [], []
        for _ in range(3):
            engine.append(run_measured([driver, url, sig, pub, ca, fresh("engine-out")]))
            out = fresh("plain-out")
            downloaded = os.path.join(work, "plain.tar.gz")
            steps = [
                ["curl", "-sS", "--fail", "--cacert", ca, "-o", downloaded, url],
                ["minisign", "-Vq", "-p", pub, "-m", downloaded, "-x", sig],
                ["tar", "xzf", downloaded, "-C", out, "--strip-components=1"],
            ]
            measured = [run_measured(s) for s in steps]
            plain.append((sum(t for t, _ in measured), max(m for _, m in measured)))
            os.unlink(downloaded)
        server.terminate()
        server.wait()

        def report(name, runs):
            t = statistics.median(r[0] for r in runs)
            m = statistics.median(r[1] for r in runs)
            print(f"{name:<42} {t:7.2f} s   peak RSS {m:8.1f} MiB")

        print(f"package: {package_mb:.1f} MiB gzip tar ({size_mb} MiB of incompressible files), loopback HTTPS")
        report("updater engine (download+verify+unpack)", engine)
        report("curl + minisign -V + tar xzf", plain)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
