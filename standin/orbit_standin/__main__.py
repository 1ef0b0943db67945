"""python -m orbit_standin [--port N] [--dir DIR] [--cust-id ID] [--auth-key KEY] [--latency S]

Starts the stand-in in the foreground, prints ORBIT_URL=... and ORBIT_CA=...
(one per line) and serves until SIGTERM or SIGINT."""

from __future__ import annotations

import argparse
import signal
import sys
import threading

from .server import StandIn


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="python -m orbit_standin",
                                     description="Local stand-in of the ORBIT market-data service.")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default: a free one)")
    parser.add_argument("--dir", default=None,
                        help="directory for the certificates (default: a temporary one, removed at exit)")
    parser.add_argument("--cust-id", default="test-user")
    parser.add_argument("--auth-key", default="test-key-0000")
    parser.add_argument("--latency", type=float, default=0.0,
                        help="seconds every answer waits first, as across a network (default: 0)")
    args = parser.parse_args(argv)

    done = threading.Event()

    def _stop(signum, frame):
        done.set()

    signal.signal(signal.SIGTERM, _stop)
    signal.signal(signal.SIGINT, _stop)
    srv = StandIn(cust_id=args.cust_id, auth_key=args.auth_key, port=args.port, cert_dir=args.dir,
                  latency=args.latency)
    srv.start()
    try:
        print(f"ORBIT_URL={srv.base_url}")
        print(f"ORBIT_CA={srv.ca_file}")
        sys.stdout.flush()
        while not done.wait(0.5):
            pass
    finally:
        srv.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
