# Made up for check-timeouts: lintian given timeout=None, which waits for ever.
import subprocess


def time_left(what):
    return 1.0 + len(what)


subprocess.run(["lintian", "t.deb"], capture_output=True, timeout=None, check=False)
