#!/usr/bin/env python3
"""Times whole runs of korvane against the floor reference, alternating, in one run.

The reference makes the same ten 10 ms sleeps as a run of korvane and nothing else. korvane
sends to a throwaway rsyslog on loopback, over UDP and, unless --udp-only, over TCP and TLS
(with a CA and server certificate made for the run), RELP and, on Linux, its local socket, and
over TLS once more trusting the system's bundle with that CA appended, as a real user's run
does. Reports the median wall time of each, their ratio to the reference, the difference of the
other transports to UDP, korvane's median CPU time and its peak resident memory. With
--baseline, the runs of another build alternate with these, transport by transport, and the
differences and ratios of the two are printed.

Wall and CPU time come from the child's own resource usage (wait4). The peak resident size is
kept across exec, so a child started straight from this script would report the script's own
memory: it is read in separate runs under GNU time, a small process.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from certs import TestCertificates  # noqa: E402
from rsyslog import Rsyslog  # noqa: E402

BUILD = os.path.join(HERE, "..", "build")
GNU_TIME = "/usr/bin/time"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def timed(command, env):
    """Wall seconds, CPU seconds and exit status of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               env=env)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def peak_rss_kib(command, env):
    read, write = os.pipe()
    subprocess.run([GNU_TIME, "-f", "%M", "-o", f"/dev/fd/{write}", *command],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, pass_fds=(write,),
                   check=True, env=env)
    os.close(write)
    with os.fdopen(read) as f:
        return int(f.read().split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--korvane", default=os.path.join(BUILD, "korvane"))
    parser.add_argument("--reference", default=os.path.join(BUILD, "bench",
                                                             "korvane_bench_reference"))
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--wrapper", default="", help="a command to run both under, e.g. wine")
    parser.add_argument("--udp-only", action="store_true")
    parser.add_argument("--long", action="store_true",
                        help="also UDP runs with long messages")
    parser.add_argument("--wintool", help="under Wine: the helper that trusts the run's CA")
    parser.add_argument("--baseline", help="another build of korvane whose runs alternate "
                        "with these, e.g. the one before a change")
    args = parser.parse_args()

    certs = TestCertificates()
    env = dict(os.environ, SSL_CERT_FILE=certs.ca.cert)
    # What a real user's run trusts: the system's bundle, with the test's CA appended.
    bundle = os.path.join(certs.folder, "system-and-test.pem")
    with open(bundle, "w") as out:
        if os.path.exists(SYSTEM_BUNDLE):
            with open(SYSTEM_BUNDLE) as f:
                out.write(f.read())
        with open(certs.ca.cert) as f:
            out.write(f.read())
    system_env = dict(env, SSL_CERT_FILE=bundle)
    wrapper = args.wrapper.split()
    if args.wintool:
        subprocess.run([*wrapper, args.wintool, "trust", "Z:" + certs.ca.cert.replace("/", "\\")],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    with Rsyslog(tls_cert=certs.rsyslog_tls(), relp=True, local=not wrapper) as rsyslog:
        commands = {"reference": [*wrapper, args.reference]}
        destinations = {"udp": f"127.0.0.1:{rsyslog.port4}",
                        "tcp": f"tcp://127.0.0.1:{rsyslog.tcp4}",
                        "tls": f"tls://127.0.0.1:{rsyslog.tls4}",
                        "relp": f"relp://127.0.0.1:{rsyslog.relp4}"}
        if not args.udp_only and not wrapper and os.path.exists(SYSTEM_BUNDLE):
            destinations["tls-system"] = destinations["tls"]
        if not args.udp_only and not wrapper:
            destinations["local"] = "unix:" + rsyslog.local  # imuxsock, as on /dev/log
        if args.udp_only:
            destinations = {"udp": destinations["udp"]}
        for name, destination in destinations.items():
            commands[name] = [*wrapper, args.korvane, destination, "16", "6", "Backup finished"]
        if args.baseline:
            for name in destinations:
                commands[name + "-base"] = [*wrapper, args.baseline, *commands[name][-4:]]
        if args.long:
            # 32,000 ASCII characters, and 16,000 four-byte ones (32,000 UTF-16 units: the
            # command line takes fewer than 32,767), beside the short message.
            for name, text in (("udp-long", "x" * 32000), ("udp-long-4", "\U0001F600" * 16000)):
                commands[name] = [*wrapper, args.korvane, destinations["udp"], "16", "6", text]
        envs = {name: system_env if name.startswith("tls-system") else env for name in commands}

        for name, command in commands.items():
            timed(command, envs[name])  # warm the page cache
        wall = {name: [] for name in commands}
        cpu = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, command in commands.items():
                w, c, status = timed(command, envs[name])
                if status != 0:
                    raise SystemExit(f"{name} run exited {status}")
                wall[name].append(w)
                cpu[name].append(c)
        rss = [peak_rss_kib(commands["udp"], env) for _ in range(10)] \
            if os.path.exists(GNU_TIME) and not wrapper else [0]
        received = len(rsyslog.received())
    certs.remove()

    med = statistics.median
    print(f"runs: {args.runs} of each, alternating; messages received: {received}")
    floor = med(wall["reference"])
    for name in commands:
        line = (f"{name:15s} wall median {med(wall[name]) * 1e3:8.2f} ms  "
                f"ratio {med(wall[name]) / floor:6.3f}  cpu median {med(cpu[name]) * 1e3:6.2f} ms")
        if name not in ("udp", "reference") and "udp" in wall:
            line += f"  vs udp {(med(wall[name]) - med(wall['udp'])) * 1e3:+6.2f} ms"
        print(line)
    for name in commands:
        if name.endswith("-base"):
            measured = name[:-len("-base")]
            print(f"{measured:10s} against the baseline: wall "
                  f"{(med(wall[measured]) - med(wall[name])) * 1e3:+6.2f} ms, ratio "
                  f"{med(wall[measured]) / med(wall[name]):6.3f}  cpu "
                  f"{(med(cpu[measured]) - med(cpu[name])) * 1e3:+6.2f} ms, ratio "
                  f"{med(cpu[measured]) / med(cpu[name]):6.3f}")
    if rss != [0]:
        print(f"korvane udp peak rss median {med(rss) / 1024:.2f} MiB")


if __name__ == "__main__":
    main()
