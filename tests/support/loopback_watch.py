"""Ends a test server with the test process that started it.

The starting process hands the server the read end of a pipe (its number in
NMC_LOOPBACK_WATCH_FD) and keeps the write end, which no other program
inherits. However that process ends, the pipe then reads its end: the
server removes the folder named in NMC_LOOPBACK_REMOVE (its own files, when
the test could not) and exits at once.
"""
import os
import shutil
import threading


def watch_parent():
    fd = os.environ.get("NMC_LOOPBACK_WATCH_FD")
    if not fd:
        return

    def wait():
        try:
            while os.read(int(fd), 1):
                pass
        except OSError:
            pass
        folder = os.environ.get("NMC_LOOPBACK_REMOVE")
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
        os._exit(0)

    threading.Thread(target=wait, daemon=True).start()
