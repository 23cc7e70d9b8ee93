"""Folders for local sockets, whose paths must fit the address of a local socket whatever
TMPDIR is."""

import os
import tempfile

# sockaddr_un's sun_path holds 108 octets on Linux, the closing NUL among them.
MAX_SOCKET_PATH = 107


def socket_folder(prefix, longest_name):
    """A new folder in the temporary folder, or in /tmp where a path in it to a name of
    `longest_name` octets (its slash included) would not fit a local socket's address."""
    folder = tempfile.mkdtemp(prefix=prefix)
    if len(os.fsencode(folder)) + longest_name <= MAX_SOCKET_PATH:
        return folder
    os.rmdir(folder)
    folder = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    if len(os.fsencode(folder)) + longest_name > MAX_SOCKET_PATH:
        os.rmdir(folder)
        raise RuntimeError(f"no folder short enough for a local socket: {folder}")
    return folder
