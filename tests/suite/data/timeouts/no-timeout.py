# Made up for check-timeouts: lintian run with no timeout at all.
import subprocess


def time_left(what):
    return 1.0 + len(what)


subprocess.run(["true"], timeout=time_left("true"), check=False)
subprocess.run(["lintian", "t.deb"], capture_output=True, check=False)
