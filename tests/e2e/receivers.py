"""The receivers that misbehave, as one table for both platforms: each row is a TCP, TLS or
RELP receiver on loopback, what it does, and the status and line the program must get from
it. test_receivers.py runs the table against the Linux program, and under Wine against the
Windows one, with the same expectations. What a platform cannot show is said in the row, with
the reason: such a row still runs there, and may then also end with status 0.

What the program may claim: 0 only when the receiver showed that it took the message; 1 with
"cannot ..." when nothing of it was written, "not confirmed: ..." when it went out and was not
confirmed.
"""

import ctypes
import os
import select
import socket
import ssl
import time
from typing import Callable, NamedTuple, Optional

from korvane_e2e import OFFERS, frame, module_openssl, opened, read_frame, read_message

HOST = r'"127\.0\.0\.1"'
CANNOT_CONNECT = rf"cannot connect to {HOST}"
CANNOT_SEND = rf"cannot send to {HOST}: "
NOT_CONFIRMED = rf"not confirmed: {HOST} "
ALERT = "sent an alert or a record that cannot be read: "


def either(*patterns):
    return "(" + "|".join(patterns) + ")"


class Blind(NamedTuple):
    """What a platform gives where it cannot show a row's outcome, and why: each of `gives`
    is a status and a line (a pattern, None for none), any of which a run may end with."""
    why: str
    gives: tuple


# What Wine 8 cannot show, as seen there: a receiver's reset mostly reaches the program as an
# ordinary end of the stream (recv gives 0, SO_ERROR 0, and the FD_CLOSE network event
# carries no error), and SIO_TCP_INFO is not answered, so that nothing tells what the
# receiver's system acknowledged. Windows reports both.
WINE_HIDES_RESETS = Blind("Wine passes the receiver's reset on as a graceful end and answers no "
                          "SIO_TCP_INFO: a receiver that closes with our bytes unread looks "
                          "like one that read them", ((0, None),))
WINE_TELLS_NO_WINDOW = Blind(
    "Wine answers no SIO_TCP_INFO, and its socket takes the whole frame: nothing tells that "
    "the receiver's window stayed shut",
    ((1, NOT_CONFIRMED + "did not close the connection within 5000 ms$"),))


class Row(NamedTuple):
    name: str
    scheme: str  # tcp, tls, tcp+lf, tls+lf or relp
    # For tcp and tls: called with each connection (inside TLS for tls, unless `raw`); for
    # relp: a script, called with the connection and a reader of frames.
    behaviour: Callable
    status: int
    # The program's line without its "korvane: " (a pattern), None for none at all.
    line: Optional[str]
    text: str = "m"
    at_least: float = 0.0
    bound: float = 3.0
    # The receiver does its own TLS (or none) on the plain connection.
    raw: bool = False
    receive_buffer: Optional[int] = None
    # What the receiver must have been sent, checked on the peer once the run is over.
    check: Optional[Callable] = None
    # Platform ("linux" or "wine") to what it gives where it cannot show the row's outcome.
    blind: dict = {}
    # Runs of the row; None for the suite's number, or one for a row that waits out a bound.
    runs: Optional[int] = None
    # Platform to why `check` cannot hold there.
    check_blind: dict = {}


# TCP and TLS receivers.

def closes_after(delay):
    def behaviour(conn):
        time.sleep(delay)
    return behaviour


def reads_part(count):
    def behaviour(conn):
        conn.recv(count)
    return behaviour


def ends_first(how):
    # Ends its side as soon as the connection is made, then closes unread: after SHUT_WR once
    # the message has come, after SHUT_RDWR (the peek then returns at once) 50 ms later,
    # whether it came or not. Either way its end came before ours reached it.
    def behaviour(conn):
        conn.shutdown(how)
        conn.recv(1, socket.MSG_PEEK)
        time.sleep(0.05)
    return behaviour


def answers(conn):
    read_frame(conn)
    conn.sendall(b"500 no\n")
    # Open until our end has come: the answer is read before the connection goes.
    drain(conn)


def when_it_comes(conn, timeout=5):
    """Waits until the message has arrived, unread."""
    select.select([conn], [], [], timeout)


TCP_CLOSE_WAIT = 8  # the state of a socket whose peer's end has arrived


def when_our_end_has_come(conn, timeout=5):
    """Waits until the end of our side has arrived, all before it unread: the sender has
    written its message (and over TLS its close_notify) and is reading for the receiver's
    end."""
    deadline = time.monotonic() + timeout
    while (conn.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] != TCP_CLOSE_WAIT and
           time.monotonic() < deadline):
        time.sleep(0.005)


def plain(conn):
    """The TCP connection under a TLS one: written and read past the TLS layer, with the
    same bound on each wait."""
    raw = socket.socket(fileno=os.dup(conn.fileno()))
    raw.settimeout(conn.gettimeout())
    return raw


def record_after_the_message(record):
    # A record written past the TLS layer once the message has come, in place of reading it.
    def behaviour(conn):
        when_it_comes(conn)
        with plain(conn) as raw:
            raw.sendall(record)
            when_our_end_has_come(raw)
    return behaviour


CLEAR_ALERT = bytes([21, 3, 3, 0, 2, 2, 10])  # a fatal unexpected_message, in the clear
BOGUS_RECORD = bytes([23, 3, 3, 0, 20]) + bytes(range(20))


def drain(conn):
    while conn.recv(65536):
        pass


def alert_then_drain(conn):
    # Sends the alert at once, then takes every byte that comes without decrypting it, up to
    # the end: nothing of ours is left unread to reset with.
    with plain(conn) as raw:
        raw.sendall(CLEAR_ALERT)
        drain(raw)


def discards_the_frame_then_alerts(conn):
    # Takes the message's record off the stream undecrypted, then sends the alert.
    when_it_comes(conn)
    with plain(conn) as raw:
        header = raw.recv(5, socket.MSG_WAITALL)
        if len(header) == 5:
            raw.recv(int.from_bytes(header[3:5], "big"), socket.MSG_WAITALL)
        raw.sendall(CLEAR_ALERT)
        drain(raw)


def reads_raw(count):
    def behaviour(conn):
        when_it_comes(conn)
        with plain(conn) as raw:
            raw.recv(count)
    return behaviour


def close_notify_then_nothing(conn):
    # Its close_notify once the message has come, then neither its end nor a read.
    when_it_comes(conn)
    _send_close_notify(conn)
    time.sleep(6.5)


def close_notify_and_end_then_reads(conn):
    # Its close_notify and its end once the message has come, the socket kept open and read
    # to our end, as a receiver that reads after ending its side: no reset.
    when_it_comes(conn)
    _send_close_notify(conn)
    with plain(conn) as raw:
        raw.shutdown(socket.SHUT_WR)
        drain(raw)


def close_notify_and_end_unread(conn):
    # The same without reading: our bytes lie in its system, which took them, and nothing of
    # the receiver tells that it did not read them.
    when_it_comes(conn)
    _send_close_notify(conn)
    with plain(conn) as raw:
        raw.shutdown(socket.SHUT_WR)
        when_our_end_has_come(raw)
        # Closed with our bytes unread, it would reset: it reads them now, unseen.
        drain(raw)


def _send_close_notify(conn):
    """Writes the connection's close_notify without reading anything: the second call of
    SSL_shutdown, which waits for the sender's, is never made."""
    _libssl().SSL_shutdown(_ssl_pointer(conn, conn.fileno()))


def _libssl():
    """The calls of libssl that the receivers make past the ssl module."""
    libssl = module_openssl()
    for name in ("SSL_shutdown", "SSL_renegotiate", "SSL_renegotiate_pending", "SSL_get_fd",
                 "SSL_is_server"):
        getattr(libssl, name).argtypes = [ctypes.c_void_p]
    return libssl


def _ssl_pointer(sslobj, fd=-1):
    """The SSL* of an ssl.SSLObject, or of an SSLSocket's _sslobj: CPython's _ssl object keeps
    it behind its reference count, its type and its socket. Checked against what libssl says
    of it: a server's, on the socket given (-1 for one over memory)."""
    inner = getattr(sslobj, "_sslobj", sslobj)
    pointer = ctypes.c_void_p.from_address(id(inner) + 3 * ctypes.sizeof(ctypes.c_void_p)).value
    assert pointer and _libssl().SSL_is_server(pointer) == 1, "not the module's SSL object"
    assert _libssl().SSL_get_fd(pointer) == fd, "not the SSL object of this connection"
    return pointer


def hello_request(context, before_the_message=False):
    """A TLS 1.2 receiver that asks for a new handshake (HelloRequest) as one that renews its
    keys would: after it read the frame, then reading on to our end; or before the message,
    going through with the new handshake, then reading the frame and on to our end. Gives
    the message and whether the new handshake was made."""
    def behaviour(conn):
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = context.wrap_bio(incoming, outgoing, server_side=True)

        def flush():
            if outgoing.pending:
                conn.sendall(outgoing.read())

        def more():
            data = conn.recv(65536)
            if data:
                incoming.write(data)
            else:
                incoming.write_eof()
            return bool(data)

        def call(method):
            while True:
                try:
                    return method()
                except ssl.SSLWantReadError:
                    flush()
                    if not more():
                        raise
                finally:
                    flush()

        call(tls.do_handshake)
        if before_the_message:
            _libssl().SSL_renegotiate(_ssl_pointer(tls))
            call(tls.do_handshake)
        message = b""
        while b" " not in message or len(message.partition(b" ")[2]) < int(
                message.partition(b" ")[0]):
            message += call(lambda: tls.read(65536))
        if not before_the_message:
            _libssl().SSL_renegotiate(_ssl_pointer(tls))
            try:
                tls.do_handshake()
            except ssl.SSLError:
                pass
            flush()
        while True:
            try:
                if not call(lambda: tls.read(65536)):
                    break
            except (ssl.SSLError, OSError):
                break
        return message, _libssl().SSL_renegotiate_pending(_ssl_pointer(tls)) == 0
    return behaviour


def renegotiated(peer):
    """Every session went through the new handshake it asked for, and read the message."""
    return bool(peer.results) and all(done and message.endswith(b"m")
                                      for message, done in peer.results)


# Receivers of lines.

def reads_lines_to_the_end(conn):
    """A receiver of lines, as Fluent Bit's or Logstash's syslog input: reads to the end of our
    side (over TLS our close_notify), and gives what came, whole."""
    data = b""
    while chunk := conn.recv(65536):
        data += chunk
    return data


LINE_TEXT = "two\nlines\r\n, a # and\ttab"


def one_line(peer):
    """Every session got the message as one line and nothing else: the header from the first
    octet, the text with its line ends escaped, then one LF."""
    text = LINE_TEXT.replace("\n", "#012").replace("\r", "#015").encode()
    return bool(peer.results) and all(
        got.startswith(b"<134>1 ") and got.endswith(b" " + text + b"\n") and
        got.count(b"\n") == 1 and got.count(b"\r") == 0 for got in peer.results)


# RELP receivers.

def answer_open(conn, read):
    txnr, _, _ = read()
    conn.sendall(frame(txnr, b"rsp", OFFERS))


def answers_all(conn, read):
    while (got := read()) is not None:
        txnr, command, _ = got
        conn.sendall(frame(txnr, b"rsp", b"200 OK" if command != b"close" else b""))


def relp_answers(answer):
    def script(conn, read):
        txnr, _, _ = read()
        conn.sendall(frame(txnr, b"rsp", answer))
        read()
    return script


def only_the_open(peer):
    """Sessions that did not open carried nothing but their opens."""
    commands = [got[1] for got in peer.frames if got]
    return bool(commands) and set(commands) == {b"open"}


def relp_silent(conn, read):
    read()
    time.sleep(7)


def relp_endless(conn, read):
    read()
    conn.sendall(b"2 rsp 65536 ")
    while True:
        conn.sendall(b"x" * 65536)


def relp_early(conn, read):
    # The answer to the message comes with the answer to the open, before the message went;
    # then the connection stays until the program ends it.
    txnr, _, _ = read()
    conn.sendall(frame(txnr, b"rsp", OFFERS) + frame(2, b"rsp", b"200 OK"))
    read()


def relp_close_unanswered(conn, read):
    answer_open(conn, read)
    txnr, _, _ = read()
    conn.sendall(frame(txnr, b"rsp", b"200 OK"))
    read()
    read()  # the program's end, which comes once it has waited for the answer


def relp_serverclose(conn, read):
    conn.sendall(frame(0, b"serverclose"))
    read()


def tls12():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    return context


def rows(certificates):
    """The table, for receivers with the certificates given (a TestCertificates)."""
    renewing = tls12()
    renewing.load_cert_chain(*certificates.loghost)
    reset = NOT_CONFIRMED + "reset the connection: "
    wine_reset = {"wine": WINE_HIDES_RESETS}
    return (
        # Receivers that take the message.
        Row("tcp: reads the frame and closes", "tcp", read_frame, 0, None),
        Row("tcp: reads to our end and closes", "tcp", read_message, 0, None),
        Row("tcp: reads 30,000 octets to our end", "tcp", read_message, 0, None, text="x" * 30000),
        Row("tls: reads to our close_notify and closes", "tls", read_message, 0, None),
        Row("tls: reads 30,000 octets to our close_notify", "tls", read_message, 0, None,
            text="x" * 30000),
        Row("tls 1.2: reads the frame, asks for a new handshake, reads to our end", "tls",
            hello_request(renewing), 0, None, raw=True),
        Row("tls 1.2: a new handshake before the message, then reads to our end", "tls",
            hello_request(renewing, before_the_message=True), 0, None, raw=True,
            check=renegotiated,
            check_blind={"wine": "Wine's Schannel takes the request in DecryptMessage and "
                                 "leaves nothing to answer it from: the new handshake is not "
                                 "made, and the receiver reads the message under the first"}),
        Row("tls: its close_notify and end once the message came, then reads to our end",
            "tls", close_notify_and_end_then_reads, 0, None),
        # What no sender can tell from a receiver that read: TCP carries no acknowledgement
        # of reading, and over TLS such a receiver's system took our bytes, and it reset
        # nothing.
        Row("tls: its close_notify and end once the message came, our bytes read unseen",
            "tls", close_notify_and_end_unread, 0, None),
        Row("tcp+lf: reads its line to our end", "tcp+lf", reads_lines_to_the_end, 0, None,
            text=LINE_TEXT, check=one_line),
        Row("tls+lf: reads its line to our close_notify", "tls+lf", reads_lines_to_the_end, 0,
            None, text=LINE_TEXT, check=one_line),
        # Receivers gone before the message.
        Row("tcp: closes at once", "tcp", lambda conn: None, 1,
            either(CANNOT_SEND + "the receiver closed the connection", reset)),
        Row("tls: closes right after the handshake", "tls", lambda conn: None, 1,
            CANNOT_SEND + "the receiver closed the connection$"),
        Row("tls: its close_notify and end right after the handshake", "tls",
            lambda conn: conn.unwrap(), 1, CANNOT_SEND + "the receiver closed the connection$"),
        Row("tcp: ends its side before taking ours (SHUT_WR)", "tcp", ends_first(socket.SHUT_WR),
            1, either(CANNOT_SEND + "the receiver closed the connection", NOT_CONFIRMED)),
        Row("tcp: ends its side before taking ours (SHUT_RDWR)", "tcp",
            ends_first(socket.SHUT_RDWR), 1,
            either(CANNOT_SEND + "the receiver closed the connection", NOT_CONFIRMED)),
        Row("tls: an alert at once, then every byte drained undecrypted", "tls", alert_then_drain,
            1, either(CANNOT_SEND + "the receiver " + ALERT, NOT_CONFIRMED + ALERT)),
        # Receivers that do not read up to our end: each closes with something of ours unread,
        # which its system answers with a reset, or tells us plainly that it did not take it.
        Row("tcp: reads 10 octets of the frame and closes", "tcp", reads_part(10), 1, reset,
            blind=wine_reset),
        Row("tcp: closes once the message has come, unread", "tcp", when_it_comes, 1, reset,
            blind=wine_reset),
        Row("tls: closes once the message has come, unread", "tls", when_it_comes, 1, reset,
            blind=wine_reset),
        Row("tcp+lf: closes once the line has come, unread", "tcp+lf", when_it_comes, 1, reset,
            blind=wine_reset),
        Row("tls+lf: closes once the line has come, unread", "tls+lf", when_it_comes, 1, reset,
            blind=wine_reset),
        Row("tcp: closes 100 ms after the connect, unread", "tcp", closes_after(0.1), 1,
            either(CANNOT_SEND, reset), blind=wine_reset),
        Row("tls: reads the frame, leaves our close_notify", "tls", read_frame, 1, reset,
            blind=wine_reset),
        Row("tls: reads 100 of 30,000 octets", "tls", reads_part(100), 1, reset, text="x" * 30000,
            blind=wine_reset),
        # Both are true outcomes: a program slowed past 100 ms meets a closed connection.
        Row("tls: closes 100 ms after the handshake, unread", "tls", closes_after(0.1), 1,
            either(CANNOT_SEND + "the receiver closed the connection", reset), blind=wine_reset),
        Row("tls: closes once our end has come, everything unread", "tls", when_our_end_has_come,
            1, reset, blind=wine_reset),
        Row("tls: reads 20 raw octets and closes", "tls", reads_raw(20), 1, reset,
            blind=wine_reset),
        Row("tls: an alert in the clear once the message came", "tls",
            record_after_the_message(CLEAR_ALERT), 1, NOT_CONFIRMED + ALERT),
        Row("tls: a bogus record once the message came", "tls",
            record_after_the_message(BOGUS_RECORD), 1, NOT_CONFIRMED + ALERT),
        Row("tls: takes the frame's record off undecrypted, then an alert", "tls",
            discards_the_frame_then_alerts, 1, NOT_CONFIRMED + ALERT),
        Row("tcp: answers with data", "tcp", answers, 1,
            NOT_CONFIRMED + "answered with data: it does not take plain syslog$"),
        Row("tls: answers with data", "tls", answers, 1,
            NOT_CONFIRMED + "answered with data after the message$"),
        Row("tls: its close_notify once the message came, and no end", "tls",
            close_notify_then_nothing, 1,
            NOT_CONFIRMED + "did not close the connection within 5000 ms$", at_least=4.9,
            bound=6.5),
        # Its side ended in turn, though our bytes still fill its window: not that it stopped
        # taking data.
        Row("tls: its close_notify once the message came, and no end, its window full", "tls",
            close_notify_then_nothing, 1,
            NOT_CONFIRMED + "did not close the connection within 5000 ms$", text="x" * 30000,
            at_least=4.9, bound=6.5, receive_buffer=2048),
        # A window that stays full: the frame does not fit it, and nothing is read for 6 s.
        Row("tcp: its window full for 6 s", "tcp", closes_after(6), 1,
            NOT_CONFIRMED + "stopped taking data: ", text="x" * 30000, at_least=4.9, bound=6.5,
            receive_buffer=2048, blind={"wine": WINE_TELLS_NO_WINDOW}),
        Row("tls: its window full for 6 s", "tls", closes_after(6), 1,
            NOT_CONFIRMED + "stopped taking data: ", text="x" * 30000, at_least=4.9, bound=6.5,
            receive_buffer=2048, blind={"wine": WINE_TELLS_NO_WINDOW}),
        # RELP: only an answer 200 to the message makes it sent.
        Row("relp: answers everything 200", "relp", opened(answers_all), 0, None),
        Row("relp: answers the message 200, never the close", "relp", relp_close_unanswered, 0,
            None, at_least=0.5, bound=1.5),
        Row("relp: refuses the session", "relp", relp_answers(b"500 not now"), 1,
            CANNOT_SEND + "the receiver refused the RELP session: 500 not now$",
            check=only_the_open),
        Row("relp: offers no syslog", "relp",
            relp_answers(b"200 OK\nrelp_version=0\ncommands=other"), 1,
            CANNOT_SEND + r'the receiver does not take syslog messages over RELP \(it offers '
                          r'"other"\)$', check=only_the_open),
        Row("relp: answers the open without a status", "relp", relp_answers(b"OK"), 1,
            CANNOT_SEND + 'the RELP session did not open: the receiver sent an answer without a '
                          'status: "OK"$', check=only_the_open),
        Row("relp: never answers the open", "relp", relp_silent, 1,
            CANNOT_SEND + "the RELP session did not open: the receiver gave no answer within "
                          "5000 ms$", at_least=4.9, bound=6.0),
        Row("relp: closes after the open", "relp", opened(lambda conn, read: None), 1,
            CANNOT_SEND + "the receiver closed the connection$"),
        Row("relp: serverclose before the message", "relp", opened(relp_serverclose), 1,
            CANNOT_SEND + r"the receiver closed the session \(serverclose\)$"),
        Row("relp: answers the message before it was sent", "relp", relp_early, 1,
            CANNOT_SEND + "the receiver answered transaction 2 before it was sent: a protocol "
                          "error$", runs=5),
        Row("relp: refuses the message", "relp", opened(relp_answers(b"500 queue is full")), 1,
            CANNOT_SEND + "the receiver refused the message: 500 queue is full$"),
        # Only 200 takes it: a refusal of the client's own, and a status of the 200s but 200.
        *(Row(f"relp: answers the message {answer.decode()}", "relp",
              opened(relp_answers(answer)), 1,
              CANNOT_SEND + f"the receiver refused the message: {answer.decode()}$")
          for answer in (b"400 malformed command", b"201 noted")),
        Row("relp: never answers the message", "relp", opened(relp_silent), 1,
            NOT_CONFIRMED + "gave no answer within 5000 ms$", at_least=5.0, bound=6.5),
        # A later transaction, the open's, already answered, and the server's own number.
        *(Row(f"relp: answers transaction {txnr}, not the message's", "relp",
              opened(lambda conn, read, txnr=txnr: (
                  read(), conn.sendall(frame(txnr, b"rsp", b"200 OK")), read())),
              1, NOT_CONFIRMED + f"answered transaction {txnr}, not 2$")
          for txnr in (7, 1, 0)),
        Row("relp: serverclose before its answer", "relp",
            opened(lambda conn, read: (read(), conn.sendall(frame(0, b"serverclose")), read())),
            1, NOT_CONFIRMED + r"closed the session before its answer \(serverclose\)$"),
        Row("relp: an endless answer", "relp", opened(relp_endless), 1,
            NOT_CONFIRMED + "sent a malformed answer: no line end after the data$"),
        Row("relp: closes instead of answering", "relp", opened(lambda conn, read: read()), 1,
            NOT_CONFIRMED + either("closed the connection before its answer",
                                   "reset the connection: .*") + "$"),
    )
