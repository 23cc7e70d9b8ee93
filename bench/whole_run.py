#!/usr/bin/env python3
"""Times whole runs of korvane against the floor reference, alternating, in one run.

Each korvane run sends one message to a UDP sink of this script's own on 127.0.0.1. Reports
the median wall time of each, their ratio, and korvane's median CPU time and peak resident
memory. Wall and CPU time come from the child's own resource usage (wait4). The peak resident
size is kept across exec, so a child started straight from this script would report the
script's own memory: it is read in separate runs under GNU time, a small process.
"""

import argparse
import os
import socket
import statistics
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "build")


def sink():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    received = []

    def drain():
        while True:
            try:
                received.append(s.recv(70000))
            except OSError:
                return

    threading.Thread(target=drain, daemon=True).start()
    return s, received


GNU_TIME = "/usr/bin/time"


def timed(command):
    """Wall seconds, CPU seconds and exit status of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def peak_rss_kib(command):
    read, write = os.pipe()
    subprocess.run([GNU_TIME, "-f", "%M", "-o", f"/dev/fd/{write}", *command],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, pass_fds=(write,),
                   check=True)
    os.close(write)
    with os.fdopen(read) as f:
        return int(f.read().split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--korvane", default=os.path.join(BUILD, "korvane"))
    parser.add_argument("--reference", default=os.path.join(BUILD, "bench",
                                                             "korvane_bench_reference"))
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--wrapper", default="", help="a command to run both under, e.g. wine")
    args = parser.parse_args()

    s, received = sink()
    port = s.getsockname()[1]
    wrapper = args.wrapper.split()
    korvane = [*wrapper, args.korvane, f"127.0.0.1:{port}", "16", "6", "Backup finished"]
    reference = [*wrapper, args.reference]

    timed(korvane), timed(reference)  # warm the page cache
    k_wall, k_cpu, r_wall, r_cpu = [], [], [], []
    for _ in range(args.runs):
        wall, cpu, status = timed(korvane)
        if status != 0:
            raise SystemExit(f"korvane exited {status}")
        k_wall.append(wall), k_cpu.append(cpu)
        wall, cpu, _ = timed(reference)
        r_wall.append(wall), r_cpu.append(cpu)
    k_rss = [peak_rss_kib(korvane) for _ in range(10)] if os.path.exists(GNU_TIME) else [0]
    time.sleep(0.2)
    s.close()

    med = statistics.median
    print(f"runs: {args.runs} each, alternating; messages received: {len(received)}")
    print(f"reference  wall median {med(r_wall) * 1e3:8.2f} ms   cpu median {med(r_cpu) * 1e3:6.2f} ms")
    print(f"korvane    wall median {med(k_wall) * 1e3:8.2f} ms   cpu median {med(k_cpu) * 1e3:6.2f} ms"
          f"   peak rss median {med(k_rss) / 1024:5.2f} MiB")
    print(f"wall ratio korvane/reference: {med(k_wall) / med(r_wall):.3f}")


if __name__ == "__main__":
    main()
