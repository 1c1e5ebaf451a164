#!/usr/bin/python3
"""A test FTP server (pyftpdlib) on 127.0.0.1 only, started and stopped by the tests.

    loopback_ftp.py ROOT USER PASSWORD [full|noquit|slow]

Serves ROOT with full rights to USER/PASSWORD and prints the port it listens
on as its first line. With "full" every store is answered "552" (the
server's disk is full); with "noquit" QUIT is refused ("500"); with "slow" the server takes uploaded
data at 32 KB a second. Every command received is appended to
ROOT/../ftp-commands.log (passwords as "PASS ****").
"""
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

from loopback_watch import watch_parent


def main():
    root, user, password = sys.argv[1:4]
    full = len(sys.argv) > 4 and sys.argv[4] == "full"
    noquit = len(sys.argv) > 4 and sys.argv[4] == "noquit"
    slow = len(sys.argv) > 4 and sys.argv[4] == "slow"
    log_path = os.path.join(os.path.dirname(os.path.abspath(root)), "ftp-commands.log")

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            with open(log_path, "a") as log:
                log.write(("PASS ****" if cmd == "PASS" else line) + "\n")
            return super().pre_process_command(line, cmd, arg)

        def ftp_QUIT(self, line):
            if noquit:
                self.respond("500 Not now.")
                return
            return super().ftp_QUIT(line)

        def ftp_STOR(self, file, mode="w"):
            if full:
                self.respond("552 Requested file action aborted. Exceeded storage allocation.")
                return
            return super().ftp_STOR(file, mode)

    Handler.authorizer = authorizer
    if slow:
        class SlowData(ThrottledDTPHandler):
            read_limit = 32 * 1024
        Handler.dtp_handler = SlowData
    Handler.auth_failed_timeout = 0
    Handler.passive_ports = None
    Handler.masquerade_address = None
    Handler.banner = "loopback ftp ready"
    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.CRITICAL)
    watch_parent()
    main()
