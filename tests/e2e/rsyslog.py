"""A throwaway rsyslog on loopback for the end-to-end tests and the demo.

It runs with its own configuration, work folder and pid file, listens for UDP on 127.0.0.1
and ::1 (and, when asked, for plain TCP and for TLS on both, and for RELP), and writes every message it
receives as one JSON object a line. It is ready once every socket it must listen on shows up in
the kernel's socket tables as one of its own, not merely once it has a pid. Its ports are chosen
free outside the system's range of ephemeral ports, so that no listener of a test and no
outgoing connection takes one before rsyslog binds it; another run that chose the same port at
the same time is seen (a socket on it that is not rsyslog's) and the start is made again on other
ports.
"""

import json
import os
import random
import shutil
import socket
import subprocess
import time

from socket_folder import MAX_SOCKET_PATH, socket_folder

RSYSLOGD = shutil.which("rsyslogd") or "/usr/sbin/rsyslogd"

CONFIG = """\
global(workDirectory="{work}" maxMessageSize="64k" processInternalMessages="on"
       parser.escapeControlCharactersOnReceive="off")
module(load="imudp")
input(type="imudp" address="127.0.0.1" port="{port4}" ruleset="received")
input(type="imudp" address="::1" port="{port6}" ruleset="received")
{streams}
template(name="fields" type="list") {{
  constant(value="{{")
  property(outname="facility" name="syslogfacility" format="jsonf") constant(value=",")
  property(outname="severity" name="syslogseverity" format="jsonf") constant(value=",")
  property(outname="hostname" name="hostname" format="jsonf") constant(value=",")
  property(outname="app" name="app-name" format="jsonf") constant(value=",")
  property(outname="procid" name="procid" format="jsonf") constant(value=",")
  property(outname="msgid" name="msgid" format="jsonf") constant(value=",")
  property(outname="sd" name="structured-data" format="jsonf") constant(value=",")
  property(outname="fromhost" name="fromhost-ip" format="jsonf") constant(value=",")
  property(outname="msg" name="msg" format="jsonf")
  constant(value="}}\\n")
}}

ruleset(name="received"{queue}) {{
  action(type="omfile" file="{work}/messages.json" template="fields"{flush})
}}
*.* action(type="omfile" file="{work}/internal.log")
"""


STREAMS = """\
module(load="imtcp" maxSessions="200")
input(type="imtcp" address="127.0.0.1" port="{tcp4}" ruleset="received")
input(type="imtcp" address="::1" port="{tcp6}" ruleset="received")
input(type="imtcp" address="127.0.0.1" port="{tls4}" ruleset="received"
      streamDriver.name="ossl" streamDriver.mode="1" streamDriver.authMode="anon"
      streamDriver.caFile="{ca}" streamDriver.certFile="{cert}" streamDriver.keyFile="{key}")
input(type="imtcp" address="::1" port="{tls6}" ruleset="received"
      streamDriver.name="ossl" streamDriver.mode="1" streamDriver.authMode="anon"
      streamDriver.caFile="{ca}" streamDriver.certFile="{cert}" streamDriver.keyFile="{key}")
"""


LOCAL = """\
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="{local}" ruleset="received" CreatePath="off")
"""


# The ruleset runs in the receiving thread and its file action writes at the end of each batch,
# so a message is in the file before imrelp answers it and before imtcp reads on (to our end).
DIRECT_QUEUE = ' queue.type="Direct"'
FLUSH_AT_ONCE = ' flushOnTXEnd="on" asyncWriting="off"'


RELP = """\
module(load="imrelp")
input(type="imrelp" address="127.0.0.1" port="{relp4}" ruleset="received")
input(type="imrelp" address="::1" port="{relp6}" ruleset="received")
"""


def _ephemeral_ports():
    """The range the kernel picks a listener's port 0 and an outgoing connection's port from."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    return low, high


def free_port(family, address, kind=socket.SOCK_DGRAM):
    """A port of `address` that nothing holds now, outside the ephemeral range: what holds it
    later can only be another process that chose it the same way."""
    low, high = _ephemeral_ports()
    # The wider of the two stretches outside the ephemeral range, above the privileged ports.
    below, above = (1024, low), (high + 1, 65536)
    start, end = max(below, above, key=lambda r: r[1] - r[0])
    for _ in range(1000):
        port = random.randrange(start, end)
        with socket.socket(family, kind) as s:
            try:
                s.bind((address, port))
            except OSError:
                continue
            return port
    raise RuntimeError(f"no free port on {address} from {start} to {end - 1}")


def _table_sockets(tables):
    """(table, port) to the inodes of the sockets bound to it: UDP sockets, and stream sockets
    that listen (0A), not the connections of an rsyslog that has just been ended."""
    held = {}
    for table in tables:
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if "tcp" in table and fields[3] != "0A":
                        continue
                    port = int(fields[1].rsplit(":", 1)[1], 16)
                    held.setdefault((table, port), set()).add(int(fields[9]))
        except FileNotFoundError:
            pass
    return held


def _listening_ports(tables):
    return {port for _, port in _table_sockets(tables)}


def process_sockets(pid):
    """The inodes of the sockets that the process holds open."""
    inodes = set()
    folder = f"/proc/{pid}/fd"
    try:
        names = os.listdir(folder)
    except OSError:
        return inodes
    for name in names:
        try:
            target = os.readlink(os.path.join(folder, name))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(int(target[8:-1]))
    return inodes


def _local_sockets():
    """Path to the inodes of the local sockets bound to it."""
    bound = {}
    with open("/proc/net/unix") as f:
        next(f)
        for line in f:
            fields = line.split()
            if len(fields) >= 8:
                bound.setdefault(fields[7], set()).add(int(fields[6]))
    return bound


class PortTaken(Exception):
    """Another process holds a port that rsyslog was to listen on."""


def listens(pid, table, port):
    """Whether the process listens on the port of the table (/proc/net/tcp, say): False while
    nothing does; PortTaken when another process does."""
    holders = _table_sockets((table,)).get((table, port), set()) - {0}
    if holders - process_sockets(pid):
        raise PortTaken(f"port {port} in {table}")
    return bool(holders)


# Where each port listens: its attribute, the table that shows it, its family and address.
UDP_PORTS = (("port4", "/proc/net/udp", socket.AF_INET, "127.0.0.1"),
             ("port6", "/proc/net/udp6", socket.AF_INET6, "::1"))
TLS_PORTS = tuple((name, f"/proc/net/tcp{six}", family, address)
                  for kind in ("tcp", "tls")
                  for name, six, family, address in ((kind + "4", "", socket.AF_INET, "127.0.0.1"),
                                                     (kind + "6", "6", socket.AF_INET6, "::1")))
RELP_PORTS = (("relp4", "/proc/net/tcp", socket.AF_INET, "127.0.0.1"),
              ("relp6", "/proc/net/tcp6", socket.AF_INET6, "::1"))


class Rsyslog:
    def __init__(self, tls_cert=None, relp=False, local=False, direct=False):
        """With tls_cert = (ca, cert, key), also listens for plain TCP (tcp4, tcp6) and for
        TLS with that certificate (tls4, tls6); with relp, for RELP (relp4, relp6); with local,
        on a local socket in its work folder (local), as it does on /dev/log. With direct,
        nothing waits in a queue that a kill would lose: a message is in the file before
        imrelp answers it and before imtcp reads on. The ports are known once it has
        started."""
        # Short whatever TMPDIR is: the local socket's path must fit the system's limit.
        self.work = socket_folder("korvane-rsyslog-", len("/log.sock"))
        os.chmod(self.work, 0o755)
        self.tls_cert = tls_cert
        self.relp = relp
        self.direct = direct
        self.ports = UDP_PORTS + (TLS_PORTS if tls_cert else ()) + (RELP_PORTS if relp else ())
        self.local = os.path.join(self.work, "log.sock") if local else None
        self.messages = os.path.join(self.work, "messages.json")
        self.process = None
        # A restart keeps the ports of the first start.
        self._started = False

    def _choose_ports(self):
        for name, table, family, address in self.ports:
            kind = socket.SOCK_DGRAM if "udp" in table else socket.SOCK_STREAM
            setattr(self, name, free_port(family, address, kind))

    def _missing(self):
        """What rsyslog does not listen on yet, as words; raises PortTaken when another
        process holds one of its ports."""
        held = _table_sockets({table for _, table, _, _ in self.ports})
        # Read after the tables: a socket of rsyslog's in them is in its descriptors already.
        own = process_sockets(self.process.pid)
        missing = []
        for name, table, _, address in self.ports:
            port = getattr(self, name)
            kind = "UDP" if "udp" in table else "TCP"
            holders = held.get((table, port), set()) - {0}
            if holders - own:
                raise PortTaken(f"{kind} port {port} of {address}")
            if not holders:
                missing.append(f"{kind} port {port} of {address}")
        if self.local and not _local_sockets().get(self.local, set()) & own:
            missing.append(f"the local socket {self.local}")
        return missing

    def start(self, timeout=20.0):
        """Starts rsyslog and waits until it listens on all of its sockets. A port that
        another process took first is chosen again, at the first start only."""
        for _ in range(5):
            if not self._started:
                self._choose_ports()
            try:
                self._start(timeout)
                self._started = True
                return self
            except PortTaken as taken:
                self._end()
                if self._started:
                    raise RuntimeError(f"rsyslogd cannot listen again: another process holds "
                                       f"its {taken}") from None
        raise RuntimeError("rsyslogd found its ports taken by others five times over")

    def _start(self, timeout):
        config = os.path.join(self.work, "rsyslog.conf")
        with open(config, "w") as f:
            streams = ""
            if self.tls_cert:
                ca, cert, key = self.tls_cert
                streams = STREAMS.format(tcp4=self.tcp4, tcp6=self.tcp6, tls4=self.tls4,
                                         tls6=self.tls6, ca=ca, cert=cert, key=key)
            if self.relp:
                streams += RELP.format(relp4=self.relp4, relp6=self.relp6)
            if self.local:
                streams += LOCAL.format(local=self.local)
            f.write(CONFIG.format(work=self.work, port4=self.port4, port6=self.port6,
                                  streams=streams, queue=DIRECT_QUEUE if self.direct else "",
                                  flush=FLUSH_AT_ONCE if self.direct else ""))
        with open(os.path.join(self.work, "rsyslogd.err"), "w") as err:
            self.process = subprocess.Popen(
                [RSYSLOGD, "-n", "-f", config, "-i", os.path.join(self.work, "rsyslogd.pid")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("rsyslogd ended at start: " + self._diagnostics())
            missing = self._missing()
            if not missing:
                return
            if time.monotonic() >= deadline:
                break
            time.sleep(0.05)
        self.stop()
        why = f"rsyslogd is not listening after {timeout:g} s on " + ", ".join(missing)
        if self.local and len(os.fsencode(self.local)) > MAX_SOCKET_PATH:
            why += (f" (its path is {len(os.fsencode(self.local))} octets, past the "
                    f"{MAX_SOCKET_PATH} that a local socket's address holds)")
        raise RuntimeError(why + ": " + (self._diagnostics() or "it logged nothing"))

    def _end(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def _diagnostics(self):
        text = ""
        for name in ("rsyslogd.err", "internal.log"):
            path = os.path.join(self.work, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    text += f.read()
        return text.strip()

    def received(self):
        """Every message received so far, parsed."""
        if not os.path.exists(self.messages):
            return []
        with open(self.messages, encoding="utf-8", errors="surrogateescape") as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_for(self, count, timeout=10.0):
        """Waits until at least `count` messages have arrived; returns them all."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self.received()
            if len(got) >= count:
                return got
            time.sleep(0.02)
        raise AssertionError(f"rsyslog received {len(self.received())} of {count} messages")

    def stop(self):
        self._end()
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
