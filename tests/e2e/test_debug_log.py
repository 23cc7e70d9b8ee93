"""Debug mode end to end: the real program copied alone into a folder beside its log."""

import datetime
import os
import pwd
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from korvane_e2e import (ProgramInFolder, assert_outcome, main, run,  # noqa: E402
                         unprivileged_prefix)

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"
# The pause of debug mode: a run that took less cannot have taken it. A run that sends pauses
# 0.1 s of its own, which leaves 0.4 s for starting, sending and ending, sanitizers included.
DEBUG_PAUSE = 0.5


class DebugLog(ProgramInFolder):
    def korvane(self, *args, prefix=()):
        start = time.monotonic()
        result = run(*args, exe=self.exe, prefix=prefix)
        return result, time.monotonic() - start

    def read_log(self):
        with open(self.log, "rb") as f:
            return f.read().decode()

    def test_a_normal_run_appends_the_command_line_and_delivery_records(self):
        open(self.log, "w").close()
        before = len(self.rsyslog.received())
        result, _ = self.korvane(self.dest, "007", "03", "Backup  finished")
        end = datetime.datetime.now()
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(self.rsyslog.wait_for(before + 1)[before]["msg"], "Backup  finished")
        text = self.read_log()
        pattern = (rf"\r\n({STAMP}) CommandLine = {re.escape(self.dest)} 007 03 \"Backup  finished\"\r\n"
                   rf"({STAMP}) Message Sent To {re.escape(self.dest)}\r\n"
                   r"Facility: 7\r\nSeverity: 3\r\nMessage: Backup  finished\r\n\r\n")
        match = re.fullmatch(pattern, text)
        self.assertIsNotNone(match, repr(text))
        # The delivery record is followed by the half-second pause, then the end.
        delivered = datetime.datetime.strptime(match.group(2), "%Y-%m-%d %H:%M:%S.%f")
        gap = (end - delivered).total_seconds()
        self.assertGreater(gap, 0.45, gap)
        self.assertLess(gap, 1.5, gap)

    def test_records_are_utf8_and_carried_bytes_stay_as_they_came(self):
        open(self.log, "w").close()
        text = "gr\u00fc\u00dfe \u2713 \U0001F600".encode() + b" caf\xff"
        result, _ = self.korvane(self.dest.encode(), b"16", b"6", text)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        with open(self.log, "rb") as f:
            records = f.read()
        self.assertIn(b" CommandLine = " + self.dest.encode() + b" 16 6 \"" + text + b"\"\r\n",
                      records)
        self.assertTrue(records.endswith(b"\r\nMessage: " + text + b"\r\n\r\n"), records)

    def test_without_the_log_nothing_is_written_and_no_pause_is_taken(self):
        for args, status in (((self.dest, "16", "6", "m"), 0), ((self.dest, "16"), 2),
                             ((self.dest, "x", "6", "m"), 2)):
            result, seconds = self.korvane(*args)
            self.assertEqual(result.returncode, status)
            self.assertLess(seconds, DEBUG_PAUSE, args)
        self.assertEqual(os.listdir(self.folder), ["korvane"])

    def test_a_missing_field_appends_two_lines_and_ends_after_the_pause(self):
        with open(self.log, "wb") as f:
            f.write(b"earlier\r\n")
        result, seconds = self.korvane(self.dest, "16", "6")
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.startswith(b"korvane: the message is missing; usage: "),
                        result.stderr)
        self.assertGreater(seconds, DEBUG_PAUSE)
        result, _ = self.korvane(self.dest, "x", "6", "m")
        self.assertEqual(result.returncode, 2)
        self.assertRegex(self.read_log(),
                         rf"^earlier\r\n{STAMP} Argument Error\r\nCommandLine = "
                         rf"{re.escape(self.dest)} 16 6\r\n{STAMP}Type mismatch: facility \"x\" is not a number\r\n$")

    def test_only_a_plain_file_turns_debug_mode_on(self):
        os.mkdir(self.log)
        result, seconds = self.korvane(self.dest, "16", "6", "m")
        self.assertEqual(result.returncode, 0)
        self.assertLess(seconds, DEBUG_PAUSE)
        self.assertEqual(os.listdir(self.log), [])
        os.rmdir(self.log)
        # A link to a plain file counts: the records go through it.
        target = os.path.join(self.folder, "target.txt")
        open(target, "w").close()
        os.symlink(target, self.log)
        result, _ = self.korvane(self.dest, "16", "6")
        self.assertEqual(result.returncode, 2)
        with open(target) as f:
            self.assertIn("Argument Error", f.read())

    def test_a_link_in_the_logs_place_is_followed_only_when_root_or_the_user_owns_it(self):
        # A program run by root from a folder that others can write must not append to the
        # file that another user's link names; root's links, and the user's own, are followed.
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv")
        nobody, daemon = pwd.getpwnam("nobody"), pwd.getpwnam("daemon")

        def as_user(user):
            return ("setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                    "--clear-groups")

        root = pwd.getpwuid(0)
        target = os.path.join(self.folder, "target.txt")
        relay = os.path.join(self.folder, "relay.txt")
        # Link owners, the user who runs the program, whether the records reach the target.
        cases = (((root,), root, True), ((nobody,), root, False),
                 ((nobody,), nobody, True), ((root,), nobody, True),
                 ((nobody,), daemon, False),
                 # Link by link: root's link to another user's is not followed through.
                 ((root, nobody), root, False), ((root, root), nobody, True))
        for owners, runner, followed in cases:
            with self.subTest(links=[o.pw_name for o in owners], runs_as=runner.pw_name):
                with open(target, "w"):
                    pass
                os.chmod(target, 0o666)
                links = [self.log, relay][:len(owners)]
                for link, to in zip(links, links[1:] + [target]):
                    os.symlink(to, link)
                for link, owner in zip(links, owners):
                    os.lchown(link, owner.pw_uid, owner.pw_gid)
                prefix = () if runner is root else as_user(runner)
                before = len(self.rsyslog.received())
                try:
                    result, seconds = self.korvane(self.dest, "16", "6", "linked", prefix=prefix)
                finally:
                    for link in links:
                        os.unlink(link)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(self.rsyslog.wait_for(before + 1)[before]["msg"], "linked")
                with open(target) as f:
                    records = f.read()
                if followed:
                    self.assertIn("Message Sent To", records)
                    self.assertGreater(seconds, DEBUG_PAUSE)
                else:
                    # Debug mode stays off: nothing written, no pause.
                    self.assertEqual(records, "")
                    self.assertLess(seconds, DEBUG_PAUSE)

    def test_a_log_that_cannot_be_opened_ends_the_run_before_anything_is_sent(self):
        prefix = unprivileged_prefix()
        if prefix is None:
            self.skipTest("no way to run as an unprivileged user")
        open(self.log, "w").close()
        os.chmod(self.log, 0o444)
        before = len(self.rsyslog.received())
        result, seconds = self.korvane(self.dest, "16", "6", "m", prefix=prefix)
        # No pause: the trap's own record failed.
        assert_outcome(self, result, 1,
                       rf'^korvane: cannot open "{re.escape(self.log)}": Permission denied\n$',
                       seconds, bound=DEBUG_PAUSE)
        self.assertEqual(os.path.getsize(self.log), 0)
        time.sleep(0.2)
        self.assertEqual(len(self.rsyslog.received()), before)

    def test_processes_sharing_the_log_never_tear_a_record(self):
        open(self.log, "w").close()
        runs = 12
        processes = [subprocess.Popen([self.exe, self.dest, "16", "6", f"run {i} " + "x" * 2000],
                                      stdin=subprocess.DEVNULL) for i in range(runs)]
        self.assertEqual([p.wait(30) for p in processes], [0] * runs)
        text = self.read_log()
        records = re.findall(rf"\r\n{STAMP} CommandLine = [^\r\n]*\r\n"
                             rf"|{STAMP} Message Sent To [^\r\n]*\r\nFacility: 16\r\nSeverity: 6\r\n"
                             r"Message: run \d+ x{2000}\r\n\r\n", text)
        self.assertEqual("".join(records), text)
        self.assertEqual(len(records), 2 * runs)


if __name__ == "__main__":
    main()
